#pragma once
// Acquisition status and block data: the DSP's two status words (80)
// decoded into a TADStatus, and the block fetch (81) that copies a number of
// scans into the caller's buffer, one value per scan-list entry in the order
// the entries were added.
#include <cstdint>

struct TADStatus {
  int32_t Valid;           // 1 when the status words were read
  int32_t ScansAvailable;  // word 1: complete scans ready to be fetched
  int32_t StatusBit22;     // bit 22 of word 0
  int32_t Unused[11];      // always 0
  int32_t StatusBit23;     // bit 23 of word 0
  int32_t Overflow;        // bit 21 of word 0 while the board's AllSingle is 1
  int32_t StatusBit3;      // bit 3 of word 0
  int32_t StatusBit2;      // bit 2 of word 0
  int32_t StatusWord;      // word 0
  int32_t StatusWord2;     // word 0
  int32_t ScanWord;        // word 1
};
static_assert(sizeof(TADStatus) == 21 * sizeof(int32_t));

// All 0 when the board is not open or the status could not be read.
TADStatus AD_GetStatus(int32_t Board);
void AD_ReadStatus(int32_t Board, TADStatus& Status);

// Fetches Count scans (in: wanted, out: delivered) in one block exchange.
//
// Buffer must hold Count x W values, W = EntriesPerScan + 2 x
// SecondSlotEntries (Count x E, E = EntriesPerScan + SecondSlotEntries, for
// lists without two-slot entries). Two-bank lists whose banks were mixed
// come back regrouped into the order of adding, word for word (W values a
// scan); every other list entry by entry, a wide counter's two words joined
// into one value (E values a scan).
//
// Count ends 0 when the board is not open, nothing was asked for, the
// exchange failed (the DSP announcing more than the receive area holds
// included) or the DSP's words per scan differ from W (nothing copied, a
// trace line tells). A DSP that announces 0 words per scan gives Count as
// wanted with nothing copied.
//
// Result: the number of values written into Buffer.
int32_t AD_GetData(int32_t Board, int32_t* Buffer, int32_t& Count);
