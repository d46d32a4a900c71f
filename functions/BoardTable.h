#pragma once
// What the window needs of the board table and the per-board settings that
// the function library keeps below it: a board's class, and the shut-down
// that frees every board object, and whether a board index names an open
// board.
#include <cstdint>

// The board class of the settings record of Board (0..3); 0 for an index
// outside 0..15.
uint8_t GetBoardClass(int32_t Board);

// Whether Board names a board that is open now (false outside 0..15).
bool IsBoardIndexOpen(int32_t Board);

// Closes every board object as often as it is open and destroys it, leaving
// the board table empty. Always 0.
int32_t FreeAllBoardObjects();
