// Finding the boards among the device interfaces, numbering them, and what a
// refused driver request does to the open device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/BoardFixture.h"
#include "board/ADAPTER.h"

namespace {

// The tests hand lists of device paths to EnumerateAndOpen, which passes over those that do not
// qualify, tries the others in list order and counts the ones that open until it reaches the
// wanted number. It answers with an open handle, which the caller has to close on the bus, or with
// 6 when there is no such board. The paths come from a bus that opens whatever it lists or from
// the simulated one. The last tests send driver requests to an opened board, to see when one is
// held back and when a refusal makes the adapter give up the device.
const std::string kPciPath =
    "\\\\?\\pci#ven_1057&dev_1801&subsys_00011057&rev_01#3&2411e6fe&0&48#"
    "{4d36e971-e325-11ce-c108-00c02be10318}";

// Letter case counts, and the path has to name the pci bus: ven_/dev_ and vid_/pid_ both pass
// there, but upper case, usb, another vendor or device number and a path without the bus prefix do
// not.
TEST(BoardInterfacePath, OnlyOurPciBoardsQualify) {
  const struct {
    std::string path;
    bool qualifies;
  } cases[] = {
      {kPciPath, true},
      {"\\\\?\\pci#vid_1057&pid_1801#0#{4d36e971-e325-11ce-c108-00c02be10318}", true},
      {"\\\\?\\PCI#VEN_1057&DEV_1801&SUBSYS_00011057#0#{4d36e971-e325-11ce-c108-00c02be10318}", false},
      {"\\\\?\\pci#VEN_1057&DEV_1801#0#{4d36e971-e325-11ce-c108-00c02be10318}", false},
      {"\\\\?\\usb#vid_1057&pid_1801#5&1f2e#{4d36e971-e325-11ce-c108-00c02be10318}", false},
      {"\\\\?\\pci#ven_8086&dev_1801#0#{4d36e971-e325-11ce-c108-00c02be10318}", false},
      {"\\\\?\\pci#ven_1057&dev_1802#0#{4d36e971-e325-11ce-c108-00c02be10318}", false},
      {"ven_1057&dev_1801", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBoardInterfacePath(c.path.c_str()), c.qualifies) << c.path;
  EXPECT_FALSE(IsBoardInterfacePath(nullptr));
}

// A bus that lists given paths and opens any of them, so paths of any form
// and length can be offered to the discovery.
class ListingBus : public platform::DeviceBus {
 public:
  explicit ListingBus(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::vector<std::string> ListInterfaces(const platform::Guid&) override { return paths_; }
  platform::DeviceHandle OpenDevice(const std::string& path) override {
    opened.push_back(path);
    // The path is stored first, so the handles run 0x501, 0x502 and so on and cannot be mistaken
    // for the 6 that means nothing found.
    return 0x500 + static_cast<platform::DeviceHandle>(opened.size());
  }
  bool DeviceIoControl(platform::DeviceHandle, uint32_t, const void*, uint32_t, void*, uint32_t,
                       uint32_t*) override {
    return false;
  }
  bool CloseDevice(platform::DeviceHandle handle) override {
    closed.push_back(handle);
    return true;
  }
  platform::RegisterWindow* Window(uint32_t) override { return nullptr; }
  std::vector<std::string> opened;
  std::vector<platform::DeviceHandle> closed;

 private:
  std::vector<std::string> paths_;
};

std::string PathOfLength(size_t length) {
  std::string path = kPciPath;
  // The padding goes in ahead of the last 40 characters, inside the instance part, so the vendor
  // and device numbers and the class at the end stay whole. The base path has 103 characters, so a
  // length of 263 adds 160. A length below 103 would wrap the unsigned difference around.
  path.insert(path.size() - 40, length - path.size(), 'x');
  return path;
}

TEST(BoardDiscovery, APathLongerThanDevicePathIsPassedOver) {
  const std::string fits = PathOfLength(263);
  // One character over the limit, and listed first: if it were counted, index 0 would not lead to
  // the other path.
  const std::string tooLong = PathOfLength(264);
  ListingBus bus({tooLong, fits});
  platform::ScopedDeviceBus scoped(&bus);
  TAdapter adapter;

  EXPECT_EQ(adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 0), 0x501);
  ASSERT_EQ(bus.opened.size(), 1u) << "the long path is neither opened nor counted";
  EXPECT_EQ(bus.opened[0], fits);
  EXPECT_EQ(std::string(adapter.DevicePath), fits);
}

TEST(BoardDiscovery, NoBusFindsNothing) {
  ListingBus bus({kPciPath});
  platform::ScopedDeviceBus scoped(&bus);
  TAdapter adapter;
  // The bus still lists a qualifying board, so the 6 comes from the missing library handle and not
  // from an empty list.
  adapter.SetupApiLibrary = nullptr;
  EXPECT_EQ(adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 0), 6);
  EXPECT_TRUE(bus.opened.empty());
}

class TwoBoards : public BoardFixture {
 protected:
  TwoBoards() : BoardFixture({Profile("standard"), Profile("standard")}) {}
};

TEST_F(TwoBoards, BoardsAreNumberedInListOrderCountingOnlyThoseThatOpen) {
  TAdapter adapter;
  const platform::DeviceHandle first = adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 0);
  ASSERT_NE(first, 6);
  EXPECT_EQ(std::string(adapter.DevicePath), bus.PathOf(0));
  EXPECT_EQ(bus.OpenHandles(), 1);

  const platform::DeviceHandle second = adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 1);
  ASSERT_NE(second, 6);
  EXPECT_EQ(std::string(adapter.DevicePath), bus.PathOf(1));
  EXPECT_EQ(bus.OpenHandles(), 2) << "the first board was opened on the way and closed again";

  // The search runs past both boards and closes again what it opened on the way, so just the two
  // handles held here remain.
  EXPECT_EQ(adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 2), 6);
  EXPECT_EQ(bus.OpenHandles(), 2);
  bus.CloseDevice(first);
  bus.CloseDevice(second);

  // A board held by another process takes no number.
  Sim(0).Fault().OpenRefused = true;
  // Board 0 refuses to open, so board 1 moves up from number 1 to number 0: a number holds only
  // for the boards that open at that moment.
  const platform::DeviceHandle only = adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 0);
  ASSERT_NE(only, 6);
  EXPECT_EQ(std::string(adapter.DevicePath), bus.PathOf(1));
  EXPECT_EQ(adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 1), 6);
  bus.CloseDevice(only);
  EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST_F(TwoBoards, ForeignInterfacesAreNotCounted) {
  sim::SimBus mixed;
  mixed.AddForeignInterface("\\\\?\\usb#vid_1057&pid_1801#1#{4d36e971-e325-11ce-c108-00c02be10318}");
  // Qualifies by its path but cannot be opened.
  mixed.AddForeignInterface("\\\\?\\pci#ven_1057&dev_1801&subsys_00011057#9#{4d36e971-e325-11ce-c108-00c02be10318}");
  mixed.AddBoard(Profile("standard"));
  platform::ScopedDeviceBus scoped(&mixed);
  TAdapter adapter;
  // Two foreign paths come before the board: the first fails the path check, the second fails to
  // open, and neither takes number 0.
  const platform::DeviceHandle h = adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, 0);
  ASSERT_NE(h, 6);
  EXPECT_EQ(std::string(adapter.DevicePath), mixed.PathOf(0));
  mixed.CloseDevice(h);
}

TEST_F(TwoBoards, OnlyTheBoardClassIsSearched) {
  TAdapter adapter;
  platform::Guid other = platform::kBoardInterfaceClass;
  other.Data1 ^= 1;
  EXPECT_EQ(adapter.EnumerateAndOpen(other, 0), 6);
  EXPECT_EQ(bus.OpenHandles(), 0);
}

// Counts the notifications of a device closed after a refused request.
class NotifyingAdapter : public TDSP56301_PCIAdapter {
 public:
  void DeviceError() override { ++notifications; }
  int notifications = 0;
};

using DriverAccess = BoardFixture;

TEST_F(DriverAccess, ARefusedRequestClosesTheDeviceUnlessTheDriverIsBusy) {
  const struct {
    uint32_t error;
    bool staysOpen;
  } cases[] = {{87, true}, {142, true}, {170, true}, {1, false}, {5, false}, {6, false}, {31, false}};
  // Errors 87, 142 and 170 leave the device open; the others in the table close it, call
  // DeviceError once and clear the register map.
  for (const auto& c : cases) {
    NotifyingAdapter adapter;
    ASSERT_EQ(adapter.Open(0), 0);
    Sim().Fault().FailRequest = {{platform::IOCTL_DRIVER_VERSION, c.error}};
    uint32_t version = 0;
    uint32_t returned = 0;
    EXPECT_FALSE(adapter.DeviceControl(platform::IOCTL_DRIVER_VERSION, nullptr, 0, &version, 4,
                                       returned))
        << c.error;
    EXPECT_EQ(platform::GetLastError(), c.error) << "the request's error is kept for the caller";
    EXPECT_EQ(adapter.IsOpen(), c.staysOpen) << c.error;
    EXPECT_EQ(adapter.notifications, c.staysOpen ? 0 : 1) << c.error;
    EXPECT_EQ(adapter.Map.WindowBase != 0, c.staysOpen) << c.error;
    if (!c.staysOpen) {
      EXPECT_EQ(adapter.DeviceHandle, 6);
      EXPECT_EQ(adapter.OpenCount, 0);
      EXPECT_EQ(adapter.Map.Window, nullptr) << "the closed board keeps no window";
      EXPECT_EQ(adapter.Map.HCTR, 0u);
      EXPECT_EQ(bus.OpenHandles(), 0);
      int32_t value = 0;
      EXPECT_EQ(adapter.ReadHSTR(value), 6) << "a board closed on error answers as closed";
    }
    Sim().Fault().FailRequest.clear();
    adapter.Close();
    EXPECT_EQ(bus.OpenHandles(), 0);
  }
}

TEST_F(DriverAccess, NoRequestWithoutAnOpenReference) {
  TDSP56301_PCIAdapter adapter;
  ASSERT_EQ(adapter.Open(0), 0);
  const int before = bus.RequestCount(platform::IOCTL_DRIVER_VERSION);
  // The handle stays valid here; the reference count alone holds the request back, and setting it
  // to 1 again lets the same request through.
  adapter.OpenCount = 0;
  uint32_t version = 0;
  uint32_t returned = 0;
  EXPECT_FALSE(adapter.DeviceControl(platform::IOCTL_DRIVER_VERSION, nullptr, 0, &version, 4, returned));
  EXPECT_EQ(bus.RequestCount(platform::IOCTL_DRIVER_VERSION), before);
  adapter.OpenCount = 1;
  EXPECT_TRUE(adapter.DeviceControl(platform::IOCTL_DRIVER_VERSION, nullptr, 0, &version, 4, returned));
  EXPECT_EQ(returned, 4u);
}

}  // namespace
