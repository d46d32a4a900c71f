#include "functions/BlockData.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"
#include "bringup/FlashUnit.h"
#include "functions/CounterTimer.h"
#include "functions/ScanList.h"
#include "platform/UserNotice.h"

namespace {

constexpr int32_t kOverflowBit = 21;
// Room for two words per value in the receive area, and then some.
constexpr int64_t kReceiveWordsPerValue = 8;
// Wide counter values of older class-1 firmware: 24 bits and 8 bits.
constexpr uint8_t kOldJoinBoardClass = 1;
constexpr uint32_t kOldJoinFirmware = 0x90000;

// The receive area is kept between fetches up to this size, so that a fetch
// of the usual size neither allocates nor clears 8 words per value each time;
// larger ones get an area of their own for the one call.
constexpr size_t kKeptReceiveWords = size_t{1} << 20;

// Room for Words words. Nothing in it is read beyond the words an exchange
// stored, so it needs no clearing.
int32_t* ReceiveArea(size_t words, std::vector<int32_t>& own) {
  thread_local std::vector<int32_t> kept;
  std::vector<int32_t>& area = words <= kKeptReceiveWords ? kept : own;
  if (area.size() < words) area.resize(words);
  return area.data();
}

int32_t Bit(uint32_t word, int32_t bit) { return IsBitSet(word, bit) ? 1 : 0; }

// Two words of a wide counter as one value: older class-1 firmware sends the
// low 24 bits and then bits 24..31; everything else joins as the counter read
// does.
int32_t JoinWords(int32_t first, int32_t second, bool oldFirmware) {
  if (!oldFirmware) return JoinWideCounterWords(first, second);
  const uint32_t f = static_cast<uint32_t>(first);
  const uint32_t s = static_cast<uint32_t>(second);
  return static_cast<int32_t>((f & 0xFFFFFF) | ((s & 0xFF) << 24));
}

// Puts the four bank segments of each scan back into the order of adding:
// segment 0, segment 2, segment 1, segment 3. A segment that would leave its
// scan is a fault of the board's bookkeeping and raises.
void RegroupScans(const int32_t* received, int32_t* out, int64_t scans, int64_t wordsPerScan,
                  const int32_t (&b)[4]) {
  for (const int32_t count : b) {
    if (count < 0) throw std::out_of_range("negative bank count");
  }
  if (int64_t{b[0]} + b[1] + b[2] + b[3] > wordsPerScan) {
    throw std::out_of_range("bank counts larger than a scan");
  }
  const size_t b0 = static_cast<size_t>(b[0]);
  const size_t b1 = static_cast<size_t>(b[1]);
  const size_t b2 = static_cast<size_t>(b[2]);
  const size_t b3 = static_cast<size_t>(b[3]);
  const size_t n = static_cast<size_t>(wordsPerScan);
  for (int64_t scan = 0; scan < scans; ++scan) {
    const int32_t* src = received + static_cast<size_t>(scan) * n;
    int32_t* dst = out + static_cast<size_t>(scan) * n;
    std::memcpy(dst, src, b0 * sizeof(int32_t));
    std::memcpy(dst + b0, src + b0 + b1, b2 * sizeof(int32_t));
    std::memcpy(dst + b0 + b2, src + b0, b1 * sizeof(int32_t));
    std::memcpy(dst + b0 + b1 + b2, src + b0 + b1 + b2, b3 * sizeof(int32_t));
  }
}

// One value per entry; a two-slot counter entry reads two words and, when
// its channel is wide, joins them. Entries beyond the 1024 the list keeps,
// and counter channels outside the counter table, count as one-word and
// not wide.
int64_t CopyByEntry(int32_t Board, const int32_t* received, int32_t* out, int64_t scans,
                    int64_t values, int64_t wordsPerScan) {
  const TBoardSettings& s = BoardSettings[Board];
  const TADScanList& list = ADScanLists[Board];
  const bool oldFirmware = s.BoardClass == kOldJoinBoardClass && s.FirmwareVersion <= kOldJoinFirmware;

  // 0 one word, 1 two words (second dropped), 2 two words joined.
  std::vector<uint8_t> plan(static_cast<size_t>(values), 0);
  bool twoWordEntries = false;
  for (int64_t e = 0; e < values && e < kMaxScanEntries; ++e) {
    const TADScanEntry& entry = list.Entries[e];
    if (entry.EntryType != kEntryCounter || entry.SecondSlot != 1) continue;
    const bool wide = entry.Channel >= 0 && entry.Channel < kCounterChannels &&
                      CounterChannelTable[Board][entry.Channel].Wide == 1;
    plan[static_cast<size_t>(e)] = wide ? 2 : 1;
    twoWordEntries = true;
  }

  if (!twoWordEntries && values == wordsPerScan) {
    std::memcpy(out, received, static_cast<size_t>(scans * values) * sizeof(int32_t));
    return scans * values;
  }
  // Each scan is read within its own W words: a list whose entries claim
  // more words than a scan has gives its last values 0 and never reads into
  // the next scan.
  for (int64_t scan = 0; scan < scans; ++scan) {
    const int32_t* src = received + static_cast<size_t>(scan * wordsPerScan);
    int64_t r = 0;
    for (int64_t e = 0; e < values; ++e) {
      int32_t value = 0;
      if (r < wordsPerScan) {
        value = src[r];
        const uint8_t kind = plan[static_cast<size_t>(e)];
        if (kind != 0 && r + 1 < wordsPerScan) {
          ++r;
          if (kind == 2) value = JoinWords(value, src[r], oldFirmware);
        }
        ++r;
      }
      *out++ = value;
    }
  }
  return scans * values;
}

}  // namespace

void AD_ReadStatus(int32_t Board, TADStatus& Status) {
  Status = TADStatus{};
  if (!IsBoardOpen(Board)) return;
  int32_t words[2] = {0, 0};
  if (AdapterTable[Board]->C0(dsp::kVecADStatus, dsp::kNoCommandWord, nullptr, 0, words, 2) != kBoardOk) {
    return;
  }
  const uint32_t w0 = static_cast<uint32_t>(words[0]);
  Status.ScansAvailable = words[1];
  Status.StatusBit22 = Bit(w0, 22);
  Status.StatusBit23 = Bit(w0, 23);
  Status.Overflow = ADScanLists[Board].AllSingle == 1 ? Bit(w0, kOverflowBit) : 0;
  Status.StatusBit3 = Bit(w0, 3);
  Status.StatusBit2 = Bit(w0, 2);
  Status.StatusWord = words[0];
  Status.StatusWord2 = words[0];
  Status.ScanWord = words[1];
  Status.Valid = 1;
}

TADStatus AD_GetStatus(int32_t Board) {
  TADStatus status{};
  if (IsBoardOpen(Board)) AD_ReadStatus(Board, status);
  return status;
}

int32_t AD_GetData(int32_t Board, int32_t* Buffer, int32_t& Count) {
  const int32_t wanted = Count;
  Count = 0;
  if (!IsBoardOpen(Board)) return 0;
  const TBoardSettings& s = BoardSettings[Board];
  const int64_t values = int64_t{s.EntriesPerScan} + s.SecondSlotEntries;
  const int64_t wordsPerScan = int64_t{s.EntriesPerScan} + 2 * int64_t{s.SecondSlotEntries};
  if (values <= 0 || wanted <= 0 || Buffer == nullptr) return 0;
  // The exchange's capacity is a 32-bit count: a request whose receive area
  // would not fit one is not sent.
  const int64_t area = kReceiveWordsPerValue * values * wanted;
  if (area > std::numeric_limits<int32_t>::max()) return 0;

  std::vector<int32_t> own;
  int32_t* const received = ReceiveArea(static_cast<size_t>(area), own);
  int32_t perScan = static_cast<int32_t>(area);
  const int32_t out = wanted;
  if (AdapterTable[Board]->C2(dsp::kVecADGetData, dsp::kNoCommandWord, &out, 1, received, perScan) !=
      kBoardOk) {
    return 0;
  }
  Count = wanted;
  if (perScan == 0) return 0;
  if (perScan != wordsPerScan) {
    // The DSP's scans do not match the host's list: no value could be put
    // in its place, so none is delivered.
    Trace(BoardPrefix(Board) + " AD_GetData: " + std::to_string(perScan) +
          " words per scan announced, " + std::to_string(wordsPerScan) + " expected");
    Count = 0;
    return 0;
  }

  if (s.BankCounts[1] > 0 || s.BankCounts[3] > 0) {
    try {
      RegroupScans(received, Buffer, wanted, wordsPerScan, s.BankCounts);
    } catch (const std::exception& e) {
      platform::ShowUserMessage(std::string("Exception \"") + e.what() +
                                "\" in AD_GetData: Zusammenkopieren der Werte");
      return 0;
    }
    return static_cast<int32_t>(wanted * wordsPerScan);
  }
  return static_cast<int32_t>(CopyByEntry(Board, received, Buffer, wanted, values, wordsPerScan));
}
