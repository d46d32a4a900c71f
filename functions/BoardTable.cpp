/*
 * Thin forwarding layer over the board table and settings; only the class lookup checks its index
 * itself.
 */
#include "functions/BoardTable.h"

#include "board/Adapter_DSP56301.h"
#include "board/SETTINGS.h"

uint8_t GetBoardClass(int32_t Board) {
  // Without this check, -1 would index before the start of BoardSettings.
  if (Board < 0 || Board >= kBoardCount) return 0;
  return BoardSettings[Board].BoardClass;
}

bool IsBoardIndexOpen(int32_t Board) { return IsBoardOpen(Board); }

int32_t FreeAllBoardObjects() { return FreeAllBoards(); }
