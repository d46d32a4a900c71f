#include "SimBoard.h"

#include <utility>

#include "Clock.h"

namespace sim {
namespace {

constexpr int kRegisterCount = 256;

int32_t SignExtend24(uint32_t w) { return static_cast<int32_t>(w << 8) >> 8; }

// Vectors that carry a command word as their first data word.
bool HasCommandWord(int32_t vector) { return vector == 115 || vector == 116 || vector == 118; }

}  // namespace

// The command the DSP program is working on: its vector and the data words it
// has taken so far.
struct SimBoard::Command {
  int32_t Vector = 0;
  std::vector<int32_t> In;
  bool Done = false;
};

SimBoard::SimBoard(BoardProfile profile, size_t fifoDepth)
    : profile_(std::move(profile)), fifoDepth_(fifoDepth == 0 ? 1 : fifoDepth),
      registers_(kRegisterCount, 0) {
  registers_[0] = profile_.Register0 & 0xFFFFFF;
  registers_[9] = profile_.Register9 & 0xFFFFFF;
  registers_[10] = profile_.Register10 & 0xFFFFFF;
  registers_[11] = profile_.Register11 & 0xFFFFFF;
}

SimBoard::~SimBoard() = default;

void SimBoard::Violation(const std::string& what) { violations_.push_back(what); }

uint32_t SimBoard::ComputeHstr() {
  uint32_t hstr = 0;
  if (toDsp_.empty()) hstr |= kHstrTransmitEmpty;
  if (toDsp_.size() < fifoDepth_) hstr |= kHstrTransmitReady;
  if (!toHost_.empty()) hstr |= kHstrReceiveReady;
  return hstr & ~faults_.HstrForceClear;
}

// Receive format (HCTR bits 12..11): how a DSP word appears in the data
// register. 01 is the board's working format: the word in bits 0-23.
uint32_t SimBoard::EncodeForHost(int32_t word) const {
  const uint32_t w = static_cast<uint32_t>(word) & 0xFFFFFF;
  switch ((hctr_ >> 11) & 3) {
    case 0: return static_cast<uint32_t>(SignExtend24(w));
    case 1: return w;
    case 2: return w << 8;
    default: return w & 0xFFFF;
  }
}

// Transmit format (HCTR bits 9..8): which bits of the data register the DSP
// takes as its 24-bit word.
int32_t SimBoard::DecodeFromHost(uint32_t value) const {
  switch ((hctr_ >> 8) & 3) {
    case 3: return static_cast<int32_t>(value & 0xFFFF);
    default: return static_cast<int32_t>(value & 0xFFFFFF);
  }
}

uint32_t SimBoard::read(uint32_t offset) {
  ++accesses_;
  Step();
  uint32_t value = 0;
  switch (offset) {
    case kHCTR: value = hctr_ | faults_.HctrStuckMask; break;
    case kHSTR: value = ComputeHstr(); break;
    case kHCVR: value = hcvr_; break;
    case kHDATA:
      if (toHost_.empty()) {
        Violation("data read with nothing to read");
      } else {
        value = EncodeForHost(toHost_.front());
        toHost_.pop_front();
        Step();
      }
      break;
    default: value = 0xFFFFFFFF; break;
  }
  if (logging_) log_.push_back({false, offset, value});
  return value;
}

void SimBoard::write(uint32_t offset, uint32_t value) {
  ++accesses_;
  if (logging_) log_.push_back({true, offset, value});
  Step();
  switch (offset) {
    case kHCTR: hctr_ = value & ~faults_.HctrForgetMask; break;
    case kHCVR:
      if (hcvr_ & 1) Violation("host command written while the previous one is pending");
      hcvr_ = value;
      hcvrWrittenAt_ = platform::GetClock().NowMicros();
      break;
    case kHDATA:
      if ((ComputeHstr() & kHstrTransmitReady) == 0 || toDsp_.size() >= fifoDepth_) {
        Violation("data write while the host may not write");
      } else {
        toDsp_.push_back({DecodeFromHost(value), platform::GetClock().NowMicros()});
      }
      break;
    default: break;  // HSTR and unserved offsets ignore writes
  }
  Step();
}

// Lets the DSP catch up with what the host did: take a pending command and the
// data words its program waits for.
void SimBoard::Step() {
  const uint64_t now = platform::GetClock().NowMicros();
  if ((hcvr_ & 1) != 0 && !faults_.NeverTakesCommand && now >= hcvrWrittenAt_ + timing_.TakeDelayMicros) {
    const uint32_t hcvr = hcvr_;
    hcvr_ &= ~1u;
    TakeCommand(hcvr);
  }
  while (!toDsp_.empty() && now >= toDsp_.front().at + timing_.TakeDelayMicros) {
    const bool takes = program_ == DspProgram::BootRom || (command_ && !command_->Done);
    if (!takes) break;
    const int32_t word = toDsp_.front().word;
    toDsp_.pop_front();
    TakeWord(word);
  }
}

void SimBoard::ResetToBootRom() {
  program_ = DspProgram::BootRom;
  toDsp_.clear();
  toHost_.clear();
  command_.reset();
  bootWords_.clear();
}

void SimBoard::TakeCommand(uint32_t hcvr) {
  const int32_t vector = static_cast<int32_t>((hcvr & 0xFF00) | ((hcvr >> 1) & 0x7F));
  commandsTaken_.push_back(vector);
  if (vector == 0x8005) {
    ResetToBootRom();
    return;
  }
  command_ = std::make_unique<Command>();
  command_->Vector = vector;
  if (program_ == DspProgram::Kernel) {
    KernelCommand(*command_);
  } else {
    command_->Done = true;  // nothing runs that would answer
  }
  if (command_->Done) command_.reset();
}

void SimBoard::TakeWord(int32_t word) {
  if (program_ == DspProgram::BootRom) {
    bootWords_.push_back(word);
    if (bootWords_.size() >= 2 && bootWords_.size() == static_cast<size_t>(bootWords_[0]) + 2) {
      program_ = DspProgram::NoProgram;
      bootWords_.clear();
    }
    return;
  }
  command_->In.push_back(word);
  if (program_ == DspProgram::Kernel) KernelCommand(*command_);
  if (command_->Done) command_.reset();
}

void SimBoard::Answer(int32_t word) {
  if (faults_.StopAfterWords == 0) return;
  if (faults_.StopAfterWords > 0) --faults_.StopAfterWords;
  toHost_.push_back(word & 0xFFFFFF);
}

void SimBoard::DspSends(const std::vector<int32_t>& words) {
  for (int32_t w : words) toHost_.push_back(w & 0xFFFFFF);
}

int32_t SimBoard::Register(int n) const {
  return n >= 0 && n < kRegisterCount ? registers_[static_cast<size_t>(n)] : 0;
}

void SimBoard::SetRegister(int n, int32_t value) {
  if (n >= 0 && n < kRegisterCount) registers_[static_cast<size_t>(n)] = value & 0xFFFFFF;
}

void SimBoard::EnterKernel() {
  program_ = DspProgram::Kernel;
  command_.reset();
  bootWords_.clear();
}

// The DSP kernel: called when a command arrives and after each data word it
// takes; answers once the command's words are complete.
void SimBoard::KernelCommand(Command& c) {
  const auto have = [&](size_t n) { return c.In.size() >= n; };
  const auto done = [&]() { c.Done = true; };
  if (HasCommandWord(c.Vector) && !have(1)) return;
  const int32_t word = HasCommandWord(c.Vector) ? c.In[0] : -1;

  switch (c.Vector) {
    case 66:  // read register N
      if (!have(1)) return;
      Answer(Register(c.In[0]));
      return done();
    case 67:  // write register N, value
      if (!have(2)) return;
      if (faults_.RegisterWriteAnswer == 0) SetRegister(c.In[0], c.In[1]);
      Answer(faults_.RegisterWriteAnswer);
      return done();
    case 115:
      switch (word) {
        case 3: {  // kernel identification, three characters a word
          std::vector<int32_t> text;
          const std::string& id = profile_.KernelId;
          for (size_t i = 0; i < id.size(); i += 3) {
            int32_t w = 0;
            for (size_t k = 0; k < 3; ++k) {
              const unsigned char ch = i + k < id.size() ? static_cast<unsigned char>(id[i + k]) : ' ';
              w = (w << 8) | ch;
            }
            text.push_back(w);
          }
          for (int32_t k = 0; k < faults_.ExtraAnnounced; ++k) text.push_back(0x202020);
          Answer(static_cast<int32_t>(text.size()));
          for (int32_t w : text) Answer(w);
          return done();
        }
        case 14:  // revision words
          Answer(profile_.Revision);
          Answer(profile_.Revision2);
          return done();
        default:
          return done();
      }
    default:
      return done();  // a command this kernel does not know: no answer
  }
}

}  // namespace sim
