#include "functions/DigitalPorts.h"

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"

namespace {

// One command with a status answer: true only when the exchange went through
// and the DSP answered 0.
bool StatusCommand(int32_t Board, int32_t Vector, int32_t First, int32_t Second) {
  if (!IsBoardOpen(Board)) return false;
  const int32_t out[2] = {First, Second};
  int32_t answer = -1;
  if (AdapterTable[Board]->C0(Vector, dsp::kNoCommandWord, out, 2, &answer, 1) != kBoardOk) return false;
  return answer == 0;
}

}  // namespace

bool TTL_SetDirection(int32_t Board, int32_t Line, int32_t Direction) {
  return StatusCommand(Board, dsp::kVecTTLSetDirection, Line, Direction);
}

int32_t TTL_ReadPort(int32_t Board, int32_t PortWord) {
  if (!IsBoardOpen(Board)) return -1;
  int32_t answer = 0;
  if (AdapterTable[Board]->C0(dsp::kVecTTLReadPort, dsp::kNoCommandWord, &PortWord, 1, &answer, 1) != kBoardOk) {
    return -1;
  }
  // The word arrives sign-extended from bit 23; a port value is 24 lines.
  return answer & 0xFFFFFF;
}

bool TTL_WritePort(int32_t Board, int32_t PortWord, int32_t Value) {
  return StatusCommand(Board, dsp::kVecTTLWritePort, PortWord, Value);
}
