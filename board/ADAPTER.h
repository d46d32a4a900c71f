#pragma once
// The base of every board object: finds the boards among the present device
// interfaces, opens one through the device bus, passes driver requests and
// decides what a failed request does to the open device. The only place that
// meets device discovery and the driver.
#include <cstdint>
#include <mutex>

#include "platform/DeviceBus.h"

// The value of TAdapter::DeviceHandle that stands for "no device open".
inline constexpr platform::DeviceHandle kClosedDeviceHandle = 6;

// Room of TAdapter::DevicePath: 263 characters and the terminator.
inline constexpr size_t kDevicePathSize = 264;

// True for an interface path of one of our PCI boards (case-sensitive).
bool IsBoardInterfacePath(const char* Path);

class TAdapter {
 public:
  // Create: takes the device bus in use; the in-process flag starts free.
  TAdapter();
  // Destroy: the flag is cleared and the bus let go.
  virtual ~TAdapter();
  TAdapter(const TAdapter&) = delete;
  TAdapter& operator=(const TAdapter&) = delete;

  // The device handle of the Index-th board of the class that could be
  // opened, or kClosedDeviceHandle when there is none.
  platform::DeviceHandle EnumerateAndOpen(const platform::Guid& Guid, int32_t Index);

  // A device is open and holds at least one reference.
  bool IsOpen() const;

  // One driver request; true when the driver carried it out. A refused
  // request goes to HandleIoError. No request is made while IsOpen is false.
  bool DeviceControl(uint32_t Code, const void* InBuffer, uint32_t InSize, void* OutBuffer,
                     uint32_t OutSize, uint32_t& Returned);

  // After a refused request: busy or invalid-parameter answers keep the
  // device open; any other error closes it.
  void HandleIoError();
  // Closes the device and notifies DeviceError. Virtual so that a board
  // class lets go of what it holds through the device (its register window)
  // in the same step.
  virtual void CloseOnError();

  // Notification that a failed request closed the device. No behaviour here.
  virtual void DeviceError();

  // The board is a model on the simulated bus, not hardware in the machine.
  bool OnSimulatedBus() const { return SetupApiLibrary != nullptr && SetupApiLibrary->Simulated(); }

  // The device bus standing in for the device-setup library; nullptr when no
  // bus is available, and then no board can be found.
  platform::DeviceBus* SetupApiLibrary = nullptr;
  // Guards every change of SoftwareLock.
  std::mutex CriticalSection;
  // In-process flag: 0 free, 1 taken.
  uint32_t SoftwareLock = 0;
  // Path of the device last tried.
  char DevicePath[kDevicePathSize] = {};
  platform::DeviceHandle DeviceHandle = kClosedDeviceHandle;
  int32_t OpenCount = 0;
  // Board index of the last successful open, shown in trace lines.
  int32_t BoardIndex = 0;
  platform::Guid InterfaceGuid = {};
};
