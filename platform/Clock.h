#pragma once
// One clock for the millisecond tick count and every pause, so that tests can
// run the 2-s and 3-s limits and the long pauses in virtual time.
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The millisecond tick count that polling loops compare against their limit.
  virtual uint32_t TickCount() = 0;
  // Time since the clock's start in microseconds; reading it has no effect.
  virtual uint64_t NowMicros() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

class RealClock : public Clock {
 public:
  uint32_t TickCount() override;
  uint64_t NowMicros() override;
  void Sleep(uint32_t milliseconds) override;
};

// Time moves only when asked: a pause advances it at once, and every read of
// the tick count advances it by TickStep, so a loop that polls until a limit
// runs out ends after a bounded number of passes without real waiting.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint32_t tickStepMicros = 1000) : tickStep_(tickStepMicros) {}
  uint32_t TickCount() override;
  uint64_t NowMicros() override { return now_; }
  void Sleep(uint32_t milliseconds) override { now_ += uint64_t{milliseconds} * 1000; }
  void Advance(uint64_t micros) { now_ += micros; }
  uint64_t SleptOrPolledMicros() const { return now_; }

 private:
  uint64_t now_ = 0;
  uint32_t tickStep_;
};

Clock& GetClock();
// Installs a clock (nullptr restores the real one) and returns the previous one.
Clock* SetClock(Clock* clock);

inline uint32_t GetTickCount() { return GetClock().TickCount(); }
inline void Sleep(uint32_t milliseconds) { GetClock().Sleep(milliseconds); }

class ScopedVirtualClock : public VirtualClock {
 public:
  explicit ScopedVirtualClock(uint32_t tickStepMicros = 1000)
      : VirtualClock(tickStepMicros), previous_(SetClock(this)) {}
  ~ScopedVirtualClock() override { SetClock(previous_); }
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace platform
