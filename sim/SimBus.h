#pragma once
// The "sim" backend of the device bus: simulated boards behind interface
// paths of the same form as real ones.
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceBus.h"
#include "sim/SimBoard.h"
#include "sim/SimState.h"

namespace sim {

class SimBus : public platform::DeviceBus {
 public:
  explicit SimBus(const std::vector<BoardProfile>& profiles = {});
  ~SimBus() override;

  // A board is opened exclusively against other processes; handles of this
  // process share it, so that each board object of the program finds its
  // own board while the others stay open.
  // Adds a board behind the bus; its interface path follows the others.
  SimBoard& AddBoard(const BoardProfile& profile);
  // Adds an interface of the class that is not a board of ours (passed over
  // by the discovery's path test).
  void AddForeignInterface(const std::string& path);
  SimBoard& Board(size_t index) { return *boards_.at(index); }
  size_t BoardCount() const { return boards_.size(); }
  std::string PathOf(size_t index) const;

  std::vector<std::string> ListInterfaces(const platform::Guid& interfaceClass) override;
  platform::DeviceHandle OpenDevice(const std::string& path) override;
  bool DeviceIoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                       void* out, uint32_t outSize, uint32_t* returned) override;
  bool CloseDevice(platform::DeviceHandle handle) override;
  platform::RegisterWindow* Window(uint32_t base) override;
  bool Simulated() const override { return true; }

  // Keeps what outlives a program on real hardware (flash contents, HCTR
  // with its lock and kernel-running bits, the DSP's program and registers)
  // in Dir (sim/SimState.h). A board's state belongs to the process that
  // holds the board: the first open takes an exclusive lock on it (a board
  // whose lock cannot be taken does not open) and loads what an earlier
  // holder left; every flash write, and the last close or the end of the
  // bus, write it back while the lock is still held. Boards this process
  // never held write nothing. A Dir that cannot be made keeps every board
  // closed. DefaultStateDirectory() names the program's own.
  void SetStateDirectory(const std::string& dir);

  // Requests that reached the driver, by code.
  int RequestCount(uint32_t code) const;
  int OpenHandles() const;

 private:
  std::vector<std::unique_ptr<SimBoard>> boards_;
  std::vector<std::string> paths_;   // every interface, boards and foreign
  std::vector<int> boardOfPath_;     // -1 for foreign interfaces
  std::vector<SimState> states_;     // per board
  struct Handle {
    int board;
    uint32_t base;  // 0 until mapped
  };
  std::string stateDir_;
  std::vector<std::pair<platform::DeviceHandle, Handle>> handles_;
  platform::DeviceHandle nextHandle_ = 0x100;
  std::vector<std::pair<uint32_t, int>> requests_;
};

// Makes the backend of "sim:<profile>,<profile>,..." known to the device bus.
void RegisterSimBackend();

}  // namespace sim
