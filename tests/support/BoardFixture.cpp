/*
 * Resets the board layer around each test and hands out opened adapters that run over simulated
 * boards. TearDown resets first and checks the violation counts after, so violations made while
 * devices close count too. OpenWithKernel builds on OpenAdapter, while WordsSentWith works only
 * from a simulated board's access log.
 */
#include "tests/support/BoardFixture.h"

#include "board/FlashCache.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/CounterTimer.h"
#include "functions/ScanList.h"
#include "sim/SimProfiles.h"

void ResetBoardLayer() {
  ResetAdapterTable();
  ResetBoardSettings();
  ResetFlashCaches();
  ResetScanLists();
  ResetCounterTimer();
  ResetKernelFileReports();
}

// scopedBus_ takes the address of bus, so bus must stay declared before it: it is then built first
// and destroyed last.
BoardFixture::BoardFixture(const std::vector<sim::BoardProfile>& profiles)
    : bus(profiles), scopedBus_(&bus) {}

BoardFixture::~BoardFixture() = default;

void BoardFixture::SetUp() { ResetBoardLayer(); }

void BoardFixture::TearDown() {
  // Board objects close their devices while the bus still exists.
  ResetBoardLayer();
  if (!allowViolations) {
    for (size_t i = 0; i < bus.BoardCount(); ++i) {
      EXPECT_EQ(bus.Board(i).Violations(), 0)
          << "board " << i << ": "
          << (bus.Board(i).ViolationLog().empty() ? "" : bus.Board(i).ViolationLog().front());
    }
  }
}

sim::BoardProfile BoardFixture::Profile(const std::string& name) {
  if (const sim::BoardProfile* p = sim::FindProfile(name)) return *p;
  ADD_FAILURE() << "no simulated board profile \"" << name << "\"";
  sim::BoardProfile fallback;
  fallback.Name = name;
  return fallback;
}

TDSP56301_PCIAdapter& BoardFixture::OpenAdapter(int32_t Index) {
  auto& slot = AdapterTable[Index];
  if (!slot) {
    slot = std::make_unique<TDSP56301_PCIAdapter>();
    SetBoardSettingsDefaults(static_cast<uint32_t>(Index));
  }
  EXPECT_EQ(slot->Open(Index), 0) << "board " << Index;
  return *slot;
}

TDSP56301_PCIAdapter& BoardFixture::OpenWithKernel(int32_t Index, size_t board) {
  TDSP56301_PCIAdapter& adapter = OpenAdapter(Index);
  Sim(board).EnterKernel();
  EXPECT_EQ(adapter.SetKernelLoadedFlag(), 0);
  return adapter;
}

std::vector<int32_t> BoardFixture::WordsSentWith(int32_t vector, size_t board) {
  // The low seven bits of the vector move up one and bit 0 is set, while the high byte stays:
  // 0x8125 gives 0x8100 | 0x4A | 1 = 0x814B.
  const uint32_t hcvr = static_cast<uint32_t>((vector & 0xFF00) | ((vector & 0x7F) << 1) | 1);
  std::vector<int32_t> words;
  bool in = false;
  for (const sim::Access& a : Sim(board).AccessLog()) {
    if (!a.Write) continue;
    if (a.Offset == sim::kHCVR) {
      in = a.Value == hcvr;
      // A repeat of the command starts the list afresh, and a different HCVR value stops
      // collecting but keeps the words gathered so far.
      if (in) words.clear();
    } else if (a.Offset == sim::kHDATA && in) {
      words.push_back(static_cast<int32_t>(a.Value));
    }
  }
  return words;
}
