#pragma once
// A DSP that takes every command and word at once: it answers the status
// command (80) with "sampling" and a number of scans ready, and the block
// command (81) with its words per scan and then, once the host named the
// scans, with prepared words (2048 scans of 32 channels at most).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/DSPCommands.h"
#include "platform/DeviceBus.h"
#include "sim/SimProtocol.h"

class BlockWindow : public platform::RegisterWindow {
 public:
  // The board side of the host interface, as the simulated board names it.
  static constexpr uint32_t kHctr = sim::kHCTR, kHstr = sim::kHSTR, kHcvr = sim::kHCVR, kHdata = sim::kHDATA;
  static constexpr int32_t kScans = 2048;
  static constexpr int32_t kChannels = 32;
  static constexpr int64_t kWords = int64_t{kScans} * kChannels;
  static constexpr uint32_t kSampling = 0x400000;  // status word bit 22

  // ScansReady: what the status command answers.
  explicit BlockWindow(uint32_t ScansReady = kScans)
      : words_(static_cast<size_t>(kWords)), status_{kSampling, ScansReady} {
    for (size_t i = 0; i < words_.size(); ++i) words_[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  }

  uint32_t read(uint32_t offset) override {
    // The block's words first: they are nearly every access.
    if (offset == kHdata && !announce_ && next_ < end_) return *next_++;
    switch (offset) {
      case kHctr: return hctr_;
      case kHstr: return 0x3u | (next_ < end_ ? 0x4u : 0u);
      case kHcvr: return 0;
      case kHdata:
        if (announce_) {
          announce_ = false;
          end_ = next_;
          return kChannels;
        }
        return next_ < end_ ? *next_++ : 0;
      default: return 0xFFFFFFFF;
    }
  }

  void write(uint32_t offset, uint32_t value) override {
    switch (offset) {
      case kHctr: hctr_ = value; break;
      case kHcvr: {
        const int32_t vector = static_cast<int32_t>((value >> 1) & 0x7F);
        // The words per scan wait to be read as soon as the command is taken.
        announce_ = vector == dsp::kVecADGetData;
        next_ = end_ = words_.data();
        if (announce_) ++end_;  // counts as one word waiting
        if (vector == dsp::kVecADStatus) {
          next_ = status_;
          end_ = status_ + 2;
        }
        break;
      }
      case kHdata: {
        // m, the scans wanted: the block follows.
        const size_t n = std::min<size_t>(value * static_cast<size_t>(kChannels), words_.size());
        next_ = words_.data();
        end_ = words_.data() + n;
        break;
      }
      default: break;
    }
  }

 private:
  std::vector<uint32_t> words_;
  uint32_t status_[2];
  uint32_t hctr_ = 0;
  bool announce_ = false;
  const uint32_t* next_ = nullptr;
  const uint32_t* end_ = nullptr;
};
