// A DSP that stops answering, or a host interface that misbehaves, must never
// keep an operation waiting past the sum of its own waits' limits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/BoardFixture.h"

namespace {

struct Fault {
  const char* name;
  std::function<void(sim::SimBoard&)> apply;
};

// A static inside the function is built at the first call, so the table exists both when the suite
// is instantiated and when a test looks up its entry. The two slow entries sit around the limits:
// 2.5 s is above the 2 s of a word read but below the 3 s of a word write, and 10 s is above both.
const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"None", [](sim::SimBoard&) {}},
      {"NeverTakesCommand", [](sim::SimBoard& b) { b.Fault().NeverTakesCommand = true; }},
      {"Silent", [](sim::SimBoard& b) { b.Fault().StopAfterWords = 0; }},
      {"StopsAfterOneWord", [](sim::SimBoard& b) { b.Fault().StopAfterWords = 1; }},
      {"AnnouncesMore", [](sim::SimBoard& b) { b.Fault().ExtraAnnounced = 1000; }},
      {"NeverEmpty", [](sim::SimBoard& b) { b.Fault().HstrForceClear = sim::kHstrTransmitEmpty; }},
      {"NeverWritable", [](sim::SimBoard& b) { b.Fault().HstrForceClear = sim::kHstrTransmitReady; }},
      {"NeverData", [](sim::SimBoard& b) { b.Fault().HstrForceClear = sim::kHstrReceiveReady; }},
      {"StatusDead", [](sim::SimBoard& b) { b.Fault().HstrForceClear = 7; }},
      {"LockStuck", [](sim::SimBoard& b) { b.Fault().HctrStuckMask = 0x4000; }},
      {"LockForgotten", [](sim::SimBoard& b) { b.Fault().HctrForgetMask = 0x4000; }},
      {"SlowDsp", [](sim::SimBoard& b) { b.Time().TakeDelayMicros = 2500000; }},
      {"SlowerThanEveryLimit", [](sim::SimBoard& b) { b.Time().TakeDelayMicros = 10000000; }},
      {"RefusesRegisterWrites", [](sim::SimBoard& b) { b.Fault().RegisterWriteAnswer = 1; }},
      {"KeepsSending", [](sim::SimBoard& b) { b.DspSends(std::vector<int32_t>(20000, 0x111111)); }},
  };
  return faults;
}

// Runs one long sequence of operations against a single fault per test; the parameter is an index
// into Faults(). What the operations return is ignored, since failing is a fine outcome here and
// the time taken is what counts.
class Limits : public BoardFixture, public ::testing::WithParamInterface<size_t> {
 protected:
  // Measures on the virtual clock in microseconds, so a limit of 14.5 s is compared as 14500000.
  void Within(const std::string& what, double seconds, const std::function<void()>& operation) {
    const uint64_t start = Now();
    operation();
    EXPECT_LE(Now() - start, static_cast<uint64_t>(seconds * 1e6)) << what;
  }
};

TEST_P(Limits, EveryOperationEndsWithinItsLimits) {
  allowViolations = true;  // short answers are read back to back, as on the real bus
  TDSP56301_PCIAdapter& adapter = OpenWithKernel(0);
  // The board is opened and its kernel started before the fault goes in, so the setup itself is
  // undisturbed.
  Faults()[GetParam()].apply(Sim());

  // Waits: command 3 + 3, word write 3, word read 2, idle 3, close 3 s; the
  // slack covers the polling of the virtual clock outside the waits.
  constexpr double kSlack = 0.5;
  TDSP56301_PCIAdapter second;
  Within("Open", kSlack, [&] { second.Open(0); });

  int32_t words[64] = {};
  int32_t count = 0;
  const int32_t n = 30;
  Within("C0 66", 6 + 3 + 2 + 3 + kSlack, [&] { adapter.C0(66, -1, &n, 1, words, 1); });
  Within("C0 115/14", 3 + 6 + 3 + 3 + 2 + kSlack, [&] { adapter.C0(115, 14, nullptr, 0, words, 2); });
  Within("C0 116/2", 3 + 6 + 3 + 3 + 2 + 3 + kSlack, [&] { adapter.C0(116, 2, nullptr, 0, words, 1); });
  Within("C1 115/3", (3 + 6 + 3 + 3 + 2) + (2 + 2 + 3) + kSlack, [&] {
    count = 64;
    adapter.C1(115, 3, nullptr, 0, words, count);
  });
  Within("C2 81", 6 + 2 + 3 + 2 + 2 + kSlack, [&] {
    Sim().DspSends({4, 1, 2, 3, 4, 5, 6, 7, 8});
    const int32_t scans = 2;
    count = 4;
    adapter.C2(81, -1, &scans, 1, words, count);
  });
  Within("WriteRegister", 6 + 3 + 2 + 3 + kSlack, [&] { adapter.WriteRegister(30, 1); });
  // Allows three times the 14 s of a WriteRegister, 42.5 s with the slack.
  Within("SetRegisterBit", 3 * (6 + 3 + 2 + 3) + kSlack, [&] { adapter.SetRegisterBit(30, 4); });
  Within("GetRevision", 3 + 6 + 3 + 3 + 2 + kSlack, [&] {
    uint32_t revision = 0;
    int32_t revision2 = 0;
    int32_t generation = 0;
    adapter.GetRevision(revision, revision2, generation);
  });
  Within("SendHostCommandWithWord", 3 + 6 + 3 + 3 + kSlack,
         [&] { adapter.SendHostCommandWithWord(115, 16); });
  // Each word may use up its own 3 s here, as with a DSP that takes 2.5 s a word, whereas the
  // block read below waits once and is held to 2 s whatever its length.
  Within("WriteBlock 14", 14 * 3 + kSlack, [&] { adapter.WriteBlock(words, 14); });
  Within("ReadBlock", 2 + kSlack, [&] { adapter.ReadBlock(words, 8); });
  Within("ReadWord", 2 + kSlack, [&] { adapter.ReadWord(words[0]); });
  Within("FlushReceive", kSlack, [&] { adapter.FlushReceive(); });
  Within("Locks", kSlack, [&] {
    adapter.HardwareLock();
    adapter.HardwareUnLock();
    adapter.IsHardwareLocked();
    adapter.IsKernelLoaded();
  });
  // Three sends of 6 s, 0.5 s for the pause and 3 s for the final wait: 21.5 s before the slack.
  Within("ResetDSP", 3 * 6 + 0.5 + 3 + kSlack, [&] { adapter.ResetDSP(); });
  Within("Close", 3 + kSlack, [&] { second.Close(); });
  Within("Close", 3 + kSlack, [&] { adapter.Close(); });
  EXPECT_FALSE(adapter.IsHandleOpen());
  EXPECT_FALSE(second.IsHandleOpen());
}

// Range excludes its end, so the indices run from 0 to size() - 1. The names become part of the
// test names, which GoogleTest requires to be unique and free of spaces and dashes; a new fault
// needs such a name too.
INSTANTIATE_TEST_SUITE_P(Faults, Limits, ::testing::Range<size_t>(0, Faults().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Faults()[info.param].name);
                         });

}  // namespace
