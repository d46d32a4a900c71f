#pragma once
// Per-board cache of the board's flash words; its contents belong to the
// flash reader of the bring-up layer. A device open marks it invalid.
#include <cstdint>

#include "board/SETTINGS.h"

struct TFlashCache {
  int32_t Valid;  // 0 = nothing cached, 1 = Words are valid
  int32_t Words[65537];
};

extern TFlashCache FlashCaches[kBoardSlots];

// Back to the start state: every cache invalid and zeroed.
void ResetFlashCaches();
