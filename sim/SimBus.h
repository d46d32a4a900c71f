#pragma once
// The "sim" backend of the device bus: simulated boards behind interface
// paths of the same form as real ones.
#include <memory>
#include <string>
#include <vector>

#include "DeviceBus.h"
#include "SimBoard.h"

namespace sim {

class SimBus : public platform::DeviceBus {
 public:
  explicit SimBus(const std::vector<BoardProfile>& profiles = {});
  ~SimBus() override;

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

  // Requests that reached the driver, by code.
  int RequestCount(uint32_t code) const;
  int OpenHandles() const;

 private:
  std::vector<std::unique_ptr<SimBoard>> boards_;
  std::vector<std::string> paths_;   // every interface, boards and foreign
  std::vector<int> boardOfPath_;     // -1 for foreign interfaces
  struct Handle {
    int board;
    uint32_t base;  // 0 until mapped
  };
  std::vector<std::pair<platform::DeviceHandle, Handle>> handles_;
  platform::DeviceHandle nextHandle_ = 0x100;
  std::vector<std::pair<uint32_t, int>> requests_;
};

// Makes the backend of "sim:<profile>,<profile>,..." known to the device bus.
void RegisterSimBackend();

}  // namespace sim
