/*
 * Supplies the time behind every tick count and pause: the installed clock if there is one, else a
 * real one that counts from process start on the steady clock.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

const auto start = std::chrono::steady_clock::now();
std::atomic<Clock*> installed{nullptr};

}  // namespace

uint32_t RealClock::TickCount() { return static_cast<uint32_t>(NowMicros() / 1000); }

uint64_t RealClock::NowMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

void RealClock::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t VirtualClock::TickCount() {
  // The tick is taken before time moves: with the default step of 1000, successive reads give 0,
  // 1, 2.
  const auto tick = static_cast<uint32_t>(now_ / 1000);
  now_ += tickStep_;
  return tick;
}

Clock& GetClock() {
  static RealClock real;
  Clock* clock = installed.load();
  return clock != nullptr ? *clock : real;
}

Clock* SetClock(Clock* clock) { return installed.exchange(clock); }

}  // namespace platform
