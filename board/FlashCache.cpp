/*
 * Zero bytes double as the invalid state of every cache.
 */
#include "board/FlashCache.h"

#include <cstring>

TFlashCache FlashCaches[kBoardSlots];

void ResetFlashCaches() { std::memset(FlashCaches, 0, sizeof FlashCaches); }
