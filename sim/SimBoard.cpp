#include "sim/SimBoard.h"

#include <utility>

#include "platform/Clock.h"
#include "sim/SimAcquisition.h"
#include "sim/SimBootImage.h"
#include "sim/SimCounters.h"
#include "sim/SimSignals.h"

namespace sim {

SimBoard::SimBoard(BoardProfile profile, size_t fifoDepth)
    : profile_(std::move(profile)), fifoDepth_(fifoDepth == 0 ? 1 : fifoDepth),
      flash_(kFlashSize, 0xFF),
      signals_(std::make_unique<SimSignals>(*this)),
      acquisition_(std::make_unique<SimAcquisition>(*this)),
      counters_(std::make_unique<SimCounters>(*this)),
      registers_(kKernelRegisters, 0) {
  for (size_t i = 0; i < profile_.InfoBlock.size() && i < kBoardInfoSize; ++i) {
    flash_[kBoardInfoInFlash + i] = profile_.InfoBlock[i];
  }
  registers_[kRegIdentity] = profile_.Register0 & 0xFFFFFF;
  registers_[kRegAnalogExtensionId] = profile_.Register9 & 0xFFFFFF;
  registers_[kRegDigitalExtensionId] = profile_.Register10 & 0xFFFFFF;
  registers_[kRegFirmwareVersion] = profile_.Register11 & 0xFFFFFF;
}

SimBoard::~SimBoard() = default;

void SimBoard::Violation(const std::string& what) { violations_.push_back(what); }

uint64_t SimBoard::NowMicros() const { return platform::GetClock().NowMicros(); }

uint32_t SimBoard::ComputeHstr() {
  uint32_t hstr = 0;
  if (toDsp_.empty()) hstr |= kHstrTransmitEmpty;
  if (toDsp_.size() < fifoDepth_) hstr |= kHstrTransmitReady;
  if (!toHost_.empty()) hstr |= kHstrReceiveReady;
  return hstr & ~faults_.HstrForceClear;
}

// Receive format (HCTR bits 12..11): how a DSP word appears in the data
// register. 01 and 10, the formats the board open and the bootstrap set, carry
// the word in bits 0-23 (01 zero-filled, 10 sign-extended); 00 carries its low
// 16 bits, 11 the word left-aligned.
uint32_t SimBoard::EncodeForHost(int32_t word) const {
  const uint32_t w = static_cast<uint32_t>(word) & 0xFFFFFF;
  switch ((hctr_ >> 11) & 3) {
    case 0: return w & 0xFFFF;
    case 1: return w;
    case 2: return static_cast<uint32_t>(SignExtend24(w));
    default: return w << 8;
  }
}

// Transmit format (HCTR bits 9..8): which bits of the data register the DSP
// takes as its 24-bit word; 00 takes the low 16 bits, 11 a left-aligned word.
int32_t SimBoard::DecodeFromHost(uint32_t value) const {
  switch ((hctr_ >> 8) & 3) {
    case 0: return static_cast<int32_t>(value & 0xFFFF);
    case 3: return static_cast<int32_t>(value >> 8);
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
  while (!later_.empty() && now >= later_.front().at) {
    toHost_.push_back(later_.front().word);
    later_.pop_front();
  }
  if ((hcvr_ & 1) != 0 && !faults_.NeverTakesCommand && now >= hcvrWrittenAt_ + timing_.TakeDelayMicros) {
    const uint32_t hcvr = hcvr_;
    hcvr_ &= ~1u;
    TakeCommand(hcvr);
  }
  while (!toDsp_.empty() && now >= toDsp_.front().at + timing_.TakeDelayMicros + timing_.WordDelayMicros) {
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
  later_.clear();
  command_.reset();
  bootWords_.clear();
}

void SimBoard::TakeCommand(uint32_t hcvr) {
  const int32_t vector = static_cast<int32_t>((hcvr & 0xFF00) | ((hcvr >> 1) & 0x7F));
  commandsTaken_.push_back(vector);
  if (vector == kVecReset) {
    ResetToBootRom();
    return;
  }
  command_ = std::make_unique<Command>();
  command_->Vector = vector;
  if (program_ == DspProgram::Kernel) {
    KernelCommand(*command_);
  } else if (program_ == DspProgram::Bootstrap) {
    BootstrapCommand(*command_);
  } else {
    command_->Done = true;  // nothing runs that would answer
  }
  if (command_->Done) command_.reset();
}

void SimBoard::TakeWord(int32_t word) {
  if (program_ == DspProgram::BootRom) {
    bootWords_.push_back(word);
    // Word 0 is the number of program words, word 1 the load address.
    if (bootWords_.size() >= 2 && bootWords_.size() == static_cast<size_t>(bootWords_[0] & 0xFFFF) + 2) {
      program_ = IsBootstrapImage(bootWords_.data(), bootWords_.size()) ? DspProgram::Bootstrap
                                                                        : DspProgram::NoProgram;
      bootWords_.clear();
    }
    return;
  }
  command_->In.push_back(word);
  if (program_ == DspProgram::Kernel) {
    KernelCommand(*command_);
  } else if (program_ == DspProgram::Bootstrap) {
    BootstrapCommand(*command_);
  }
  if (command_->Done) command_.reset();
}

void SimBoard::Answer(int32_t word) {
  if (faults_.StopAfterWords == 0) return;
  if (faults_.StopAfterWords > 0) --faults_.StopAfterWords;
  toHost_.push_back(word & 0xFFFFFF);
}

void SimBoard::AnswerLater(int32_t word, uint64_t delayMicros) {
  if (faults_.StopAfterWords == 0) return;
  if (faults_.StopAfterWords > 0) --faults_.StopAfterWords;
  later_.push_back({word & 0xFFFFFF, platform::GetClock().NowMicros() + delayMicros});
}

void SimBoard::DspSends(const std::vector<int32_t>& words) {
  for (int32_t w : words) toHost_.push_back(w & 0xFFFFFF);
}

int32_t SimBoard::Register(int n) const {
  return n >= 0 && n < kKernelRegisters ? registers_[static_cast<size_t>(n)] : 0;
}

void SimBoard::SetRegister(int n, int32_t value) {
  if (n >= 0 && n < kKernelRegisters) registers_[static_cast<size_t>(n)] = value & 0xFFFFFF;
}

void SimBoard::EnterKernel() { RestoreProgram(DspProgram::Kernel); }

void SimBoard::RestoreProgram(DspProgram program) {
  program_ = program;
  command_.reset();
  bootWords_.clear();
}

// Flash read (68): an address the programs do not use, a count, then count
// words of flash from the information block on, one byte each. When the three
// bytes at 0xD0FFFD..F form 0xD02000 the read starts there instead.
void SimBoard::FlashRead(Command& c) {
  if (c.In.size() < 2) return;
  c.Done = true;
  if (faults_.FlashReadFails) return;
  size_t from = kBoardInfoInFlash;
  if (flash_[0xFFFD] == 0xD0 && flash_[0xFFFE] == 0x20 && flash_[0xFFFF] == 0x00) from = 0x2000;
  const int32_t count = c.In[1] & 0xFFFFFF;
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = from + static_cast<size_t>(i);
    Answer(at < kFlashSize ? flash_[at] : 0xFF);
  }
}

// The bootstrap program: flash read (68) and kernel blocks (87). A block is
// N, a space code and a load address, then N words for P, X or Y, answered by
// the XOR of the words; code 7 starts the kernel at the address.
void SimBoard::BootstrapCommand(Command& c) {
  if (c.Vector == kVecReadFlash) return FlashRead(c);
  if (c.Vector != kVecKernelBlock) {
    c.Done = true;
    return;
  }
  if (c.In.size() < 3) return;
  const int32_t n = c.In[0] & 0xFFFFFF;
  const int32_t space = c.In[1] & 0xFFFFFF;
  if (space == kSpaceE) {
    kernelStart_ = c.In[2] & 0xFFFFFF;
    program_ = DspProgram::Kernel;
    c.Done = true;
    return;
  }
  if (space != kSpaceP && space != kSpaceX && space != kSpaceY) {
    c.Done = true;  // no defined action
    return;
  }
  if (c.In.size() < static_cast<size_t>(n) + 3) return;
  int32_t checksum = 0;
  for (int32_t i = 0; i < n; ++i) checksum ^= c.In[3 + static_cast<size_t>(i)] & 0xFFFFFF;
  if (faults_.WrongChecksums != 0) {
    checksum ^= 0x5A5A5A;
    if (faults_.WrongChecksums > 0) --faults_.WrongChecksums;
  }
  ++kernelBlocks_;
  Answer(checksum);
  c.Done = true;
}

// The DSP kernel: called when a command arrives and after each data word it
// takes; answers once the command's words are complete.
void SimBoard::KernelCommand(Command& c) {
  const auto have = [&](size_t n) { return c.In.size() >= n; };
  const auto done = [&]() { c.Done = true; };
  if (HasCommandWord(c.Vector) && !have(1)) return;
  const int32_t word = HasCommandWord(c.Vector) ? c.In[0] : -1;

  switch (c.Vector) {
    case kVecReadRegister:  // N
      if (!have(1)) return;
      Answer(Register(c.In[0]));
      return done();
    case kVecWriteRegister:  // N, value
      if (!have(2)) return;
      if (faults_.RegisterWriteAnswer == 0) {
        SetRegister(c.In[0], c.In[1]);
        signals_->OnRegisterWritten(c.In[0], c.In[1]);
        acquisition_->OnRegisterWritten(c.In[0], c.In[1]);
        counters_->OnRegisterWritten(c.In[0], c.In[1]);
      }
      Answer(faults_.RegisterWriteAnswer);
      return done();
    case kVecReadFlash:
      return FlashRead(c);
    case kVecSetup:
      switch (word) {
        case kCmdMemoryMap:  // three size/base pairs
          if (!have(1 + kMemoryMapWords)) return;
          memoryMap_.assign(c.In.begin() + 1, c.In.end());
          Answer(kAnswerOk);
          return done();
        case kCmdConfigTable:
          if (!have(1 + kConfigTableWords)) return;
          configTable_.assign(c.In.begin() + 1, c.In.end());
          Answer(kAnswerOk);
          return done();
        case kCmdWriteFlashByte: {  // store one byte of the flash information block
          if (!have(3)) return;
          const size_t at = kBoardInfoInFlash + (static_cast<size_t>(c.In[1]) & 0xFFFF);
          const auto value = static_cast<uint8_t>(c.In[2] & 0xFF);
          bool kept = true;
          if (at < kFlashSize && onFlashWrite_) {
            kept = onFlashWrite_(at, value);
          } else if (at < kFlashSize) {
            flash_[at] = value;
          }
          // A byte that could not be kept is not answered, as a flash that
          // failed to program, so that the host reports the write as failed;
          // the flash holds what it held before.
          if (kept && !faults_.FlashWriteNeverAnswered) AnswerLater(kAnswerOk, FlashWriteMicros);
          return done();
        }
        case kCmdKernelId: {  // three characters a word
          std::vector<int32_t> text;
          const std::string& id = profile_.KernelId;
          for (size_t i = 0; i < id.size(); i += 3) {
            int32_t w = 0;
            for (size_t k = 0; k < 3; ++k) {
              const unsigned char ch = i + k < id.size() ? static_cast<unsigned char>(id[i + k]) : 0;
              w = (w << 8) | ch;
            }
            text.push_back(w);
          }
          // The host shows words 0 to n div 4 of the answer: the text is
          // announced as four words per text word, zeros after the text.
          text.resize(text.size() * 4, 0);
          for (int32_t k = 0; k < faults_.ExtraAnnounced; ++k) text.push_back(0x202020);
          Answer(static_cast<int32_t>(text.size()));
          for (int32_t w : text) Answer(w);
          return done();
        }
        case kCmdRevision:
          Answer(profile_.Revision);
          Answer(profile_.Revision2);
          return done();
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (signals_->Handle(c) || acquisition_->Handle(c) || counters_->Handle(c)) return;
  done();  // a command this kernel does not know: no answer
}

}  // namespace sim
