#pragma once
// A simulated board's state on disk: what outlives a program on real
// hardware (flash contents, HCTR with its lock and kernel-running bits, the
// DSP's program and registers), kept in a state directory in three files per
// board: board<N>-<profile>.flash, the flash image one byte a word;
// board<N>-<profile>.state, a text of the rest; board<N>-<profile>.lock, the
// lock that makes the board one process's own.
//
// A board's state belongs to the process that holds the board: it takes the
// lock first and loads what an earlier holder left; every flash write, and
// the end of the holding, write it back while the lock is still held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/SimBoard.h"
#include "platform/Files.h"

namespace sim {

// KX4_SIM_STATE, else $XDG_STATE_HOME/kx4-testcenter/sim.
std::string DefaultStateDirectory();
// Makes the state directory when it is missing; a trace line says why when
// it cannot be made.
void MakeStateDirectory(const std::string& dir);

// "simulated board N (profile)", the head of the board's trace lines.
std::string BoardName(size_t index, const SimBoard& board);

// The state of board number Index of a bus.
class SimState {
 public:
  SimState(std::string directory, size_t index, SimBoard& board);

  // The state directory; empty keeps the board in memory only.
  void SetDirectory(std::string directory) { directory_ = std::move(directory); }
  const std::string& Directory() const { return directory_; }

  // Takes the board's lock: false, with a trace line and the last error set,
  // when another process holds it or it cannot be taken.
  bool Take();
  bool Held() const { return lock_.Held(); }
  // Loads what the last holder left. A file that cannot be used is set
  // aside, so that the next save does not overwrite it, and the board
  // starts without it.
  void Load();
  // Writes the state while this process holds the board; false when it
  // could not be kept. A board this process does not hold is another
  // holder's to keep, and writes nothing.
  bool Save();
  // Writes byte At of the board's flash and keeps it: false, with the flash
  // in memory and on disk as it was, when it cannot be kept.
  bool StoreFlashByte(size_t at, uint8_t value);
  // Writes the state and lets the lock go.
  void Release();

 private:
  std::string File(const char* kind) const;
  // The two files' contents, from the board as it stands.
  std::string FlashImage() const;
  std::string StateText() const;
  // Writes the state file of Kind durably; what failed is said in the trace.
  std::optional<platform::WriteFailure> Write(const char* kind, const std::string& data) const;
  void SetAside(const std::string& file, const std::string& fault) const;

  std::string directory_;
  size_t index_;
  SimBoard* board_;
  platform::FileLock lock_;
};

}  // namespace sim
