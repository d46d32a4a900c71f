// The pci backend on a fake sysfs tree: a temporary directory laid out as
// /sys is, with a regular file standing in for each board's resource0.
#include "platform/PciBus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include "platform/Clock.h"
#include "platform/Trace.h"
#include "board/ADAPTER.h"
#include "board/Adapter_DSP56301.h"
#include "board/FlashCache.h"
#include "board/SETTINGS.h"
#include "functions/DSPFunctions.h"

namespace {

namespace fs = std::filesystem;
using platform::DeviceHandle;
using platform::kInvalidDeviceHandle;
using platform::PciBus;

// The leading # is the separator after the PCI address, so BoardPath joins address and class
// without adding one.
const std::string kClass = "#{4d36e971-e325-11ce-c108-00c02be10318}";

std::string BoardPath(const std::string& address, const std::string& subsys = "00000000",
                      const std::string& rev = "00") {
  // The subsys field holds the subsystem device first and the vendor second. Device 0x0a1b with
  // vendor 0x1057 and revision 0x02 is passed as "0a1b1057" and "02".
  return "\\\\?\\pci#ven_1057&dev_1801&subsys_" + subsys + "&rev_" + rev + "#" + address + kClass;
}

// A sysfs tree as the kernel lays it out: the functions under
// devices/pci<domain>:<bus>/, and bus/pci/devices/ a directory of links to them.
class FakeSysfs {
 public:
  FakeSysfs() { fs::create_directories(root_ / "bus" / "pci" / "devices"); }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::string Root() const { return root_.string(); }

  // The defaults describe a plain board, so a test names only the fields in which its function
  // differs.
  struct Function {
    uint32_t vendor = 0x1057;
    uint32_t device = 0x1801;
    uint32_t subsystemVendor = 0;
    uint32_t subsystemDevice = 0;
    uint32_t revision = 0;
    // Bytes of resource0; nullopt leaves the file out.
    std::optional<size_t> resourceBytes = 0x100;
    uint8_t fill = 0;
  };

  void Add(const std::string& address, const Function& f) {
    // The parent directory takes the address up to its last colon: "0000:03:00.0" goes to
    // devices/pci0000:03/0000:03:00.0.
    const fs::path dir = root_ / "devices" / ("pci" + address.substr(0, address.rfind(':'))) / address;
    fs::create_directories(dir);
    Write(dir / "vendor", Hex(f.vendor, 4));
    Write(dir / "device", Hex(f.device, 4));
    Write(dir / "subsystem_vendor", Hex(f.subsystemVendor, 4));
    Write(dir / "subsystem_device", Hex(f.subsystemDevice, 4));
    Write(dir / "revision", Hex(f.revision, 2));
    if (f.resourceBytes) {
      // The file is exactly resourceBytes long with every byte equal to fill, so both its size and
      // its first register values are known to the tests.
      std::ofstream(dir / "resource0", std::ios::binary) << std::string(*f.resourceBytes, static_cast<char>(f.fill));
    }
    // The link target is relative, for example ../../../devices/pci0000:03/0000:03:00.0, three
    // levels up from bus/pci/devices to the root.
    fs::create_directory_symlink(fs::relative(dir, root_ / "bus" / "pci" / "devices"),
                                 root_ / "bus" / "pci" / "devices" / address);
  }
  void AddBoard(const std::string& address) { Add(address, Function{}); }

  std::string Resource(const std::string& address) const {
    return (root_ / "bus" / "pci" / "devices" / address / "resource0").string();
  }

  // Reads and writes resource0 as the board would see its registers change.
  std::array<uint8_t, 4> Bytes(const std::string& address, uint32_t offset) const {
    // EXPECT is used below because ASSERT cannot return from a function that has a result; the
    // zeros make the returned bytes defined even when the read fails.
    std::array<uint8_t, 4> b{};
    const int fd = ::open(Resource(address).c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, b.data(), 4, offset), 4);
    ::close(fd);
    return b;
  }
  uint32_t Word(const std::string& address, uint32_t offset) const {
    const auto b = Bytes(address, offset);
    // The lowest byte comes first: 44 33 22 11 gives 0x11223344. The top byte is widened to
    // unsigned before the shift, since as an int a value of 0x80 or more would be shifted into the
    // sign bit.
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
  }
  // The bytes are split by hand so that the file's layout does not depend on the host's byte
  // order. The file is opened without truncation, so its length and the other registers stay as
  // they are.
  void SetWord(const std::string& address, uint32_t offset, uint32_t value) const {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    const int fd = ::open(Resource(address).c_str(), O_WRONLY);
    EXPECT_EQ(::pwrite(fd, b, 4, offset), 4);
    ::close(fd);
  }

 private:
  static std::string Hex(uint32_t v, int digits) {
    char buffer[16];
    // The width is a minimum, padded with zeros: 0x1057 with 4 digits gives "0x1057" and 2 with 2
    // digits gives "0x02", each ended by a newline. Eight digits still fit the buffer.
    std::snprintf(buffer, sizeof buffer, "0x%0*x\n", digits, v);
    return buffer;
  }
  // The stream is a temporary, so the text is flushed and the file closed before the next
  // statement runs.
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  // Must stay declared before root_, which is initialised from it.
  TempDir temp_{"sysfs"};
  const fs::path root_ = temp_.Path();
};

// Another process that holds a board open through its own bus until the
// object goes away.
class OtherProcessHolding {
 public:
  // Returns only after the child has reported on its open, so a test that sees Holding() true
  // knows that the lock is already taken.
  OtherProcessHolding(const std::string& root, const std::string& path) {
    // The child answers through ready; release carries no data, and only the closing of its write
    // end counts.
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The bus is made after the fork, so its open of the board belongs to the child alone and
      // nothing of it exists in the parent.
      PciBus bus(root);
      const char ok = bus.OpenDevice(path) != kInvalidDeviceHandle ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      // The read ends at end of file, which comes only because the child has closed its own copy
      // of release[1] above. Leaving by _exit skips the destructors and exit handlers copied from
      // the test process; the kernel then closes the board's descriptor.
      char c;
      (void)!::read(release[0], &c, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    // A child that dies before it writes leaves this at 'n', so Holding() is false. That works
    // because the parent has closed its copy of ready[1]; otherwise the read would wait for ever.
    char ok = 'n';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    holding_ = ok == 'y';
  }
  // Closing the write end wakes the child, and waiting for it means its descriptors are closed
  // when the destructor returns. A test may therefore open the board straight after the object's
  // scope ends.
  ~OtherProcessHolding() {
    ::close(release_);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  bool Holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// Maps the registers and returns the window's base, the first of three 32-bit words in the answer.
// The second is the window's size, handed out when size is given; 3 words of 4 bytes make the 12
// bytes expected as returned.
uint32_t Map(PciBus& bus, DeviceHandle h, uint32_t* size = nullptr) {
  uint32_t out[3] = {0, 0, 0};
  uint32_t returned = 0;
  EXPECT_TRUE(bus.DeviceIoControl(h, platform::IOCTL_MAP_REGISTERS, nullptr, 0, out, sizeof out, &returned));
  EXPECT_EQ(returned, 12u);
  if (size != nullptr) *size = out[1];
  return out[0];
}

class PciBusTest : public ::testing::Test {
 protected:
  // The last error is cleared first, so a value left by an earlier test cannot satisfy a check
  // here.
  void SetUp() override {
    platform::SetLastError(0);
    sysfs_.AddBoard(kBoard);
  }
  static constexpr const char* kBoard = "0000:03:00.0";
  FakeSysfs sysfs_;
  platform::ScopedTraceCapture trace_;
};

// In numeric order domain 2000 comes before 10000, while as text "10000" would sort before "2000".
TEST(PciBusDiscovery, ListsBoardsByPciAddressWithTheirIdsAndPassesOverEverythingElse) {
  FakeSysfs sysfs;
  // Made out of order; numeric order differs from the names' text order for
  // the two domains.
  sysfs.Add("10000:00:00.0", {});
  sysfs.Add("0000:05:00.0", {.subsystemVendor = 0x1057, .subsystemDevice = 0x0a1b, .revision = 0x02});
  sysfs.Add("2000:00:1f.7", {.revision = 0xc1});
  sysfs.Add("0000:03:00.1", {.subsystemVendor = 0xabcd, .subsystemDevice = 0x0001, .revision = 0x01});
  // The next three functions are near misses: a wrong vendor, a wrong device, and the right two
  // numbers with vendor and device swapped.
  sysfs.Add("0000:04:00.0", {.vendor = 0x8086});
  sysfs.Add("0000:04:00.1", {.device = 0x1802});
  sysfs.Add("0000:00:1c.0", {.vendor = 0x1801, .device = 0x1057});
  // Not a PCI address, though the ids match.
  fs::create_directories(fs::path(sysfs.Root()) / "bus/pci/devices/slot3");
  std::ofstream(fs::path(sysfs.Root()) / "bus/pci/devices/slot3/vendor") << "0x1057\n";
  std::ofstream(fs::path(sysfs.Root()) / "bus/pci/devices/slot3/device") << "0x1801\n";
  // An entry without id files.
  fs::create_directories(fs::path(sysfs.Root()) / "bus/pci/devices/0000:06:00.0");

  PciBus bus(sysfs.Root());
  EXPECT_EQ(bus.ListInterfaces(platform::kBoardInterfaceClass),
            (std::vector<std::string>{BoardPath("0000:03:00.1", "0001abcd", "01"),
                                      BoardPath("0000:05:00.0", "0a1b1057", "02"),
                                      BoardPath("2000:00:1f.7", "00000000", "c1"),
                                      BoardPath("10000:00:00.0")}));

  // The same tree is asked for with another class, which must give an empty list. A root that does
  // not exist must give an empty list as well, not a failure.
  const platform::Guid otherClass{0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  EXPECT_TRUE(bus.ListInterfaces(otherClass).empty());
  EXPECT_TRUE(PciBus(sysfs.Root() + "/absent").ListInterfaces(platform::kBoardInterfaceClass).empty());
}

TEST(PciBusDiscovery, IdFilesThatAreNotRegularFilesAreNeverRead) {
  FakeSysfs sysfs;
  sysfs.AddBoard("0000:03:00.0");
  sysfs.AddBoard("0000:04:00.0");
  sysfs.AddBoard("0000:05:00.0");
  // A FIFO without a writer in place of an id file would hold a reader for ever.
  for (const auto& [address, file] : {std::pair{"0000:04:00.0", "vendor"}, std::pair{"0000:05:00.0", "device"}}) {
    const fs::path p = fs::path(sysfs.Root()) / "bus/pci/devices" / address / file;
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  }
  const std::string root = sysfs.Root();
  // The work is done in a child with a limit, because a reader stuck on a FIFO would otherwise
  // stall the whole test program. The lambda's return values say which step went wrong.
  const auto result = RunInChild(
      [&] {
        PciBus bus(root);
        // One function has its vendor file replaced and another its device file, so both reads are
        // covered and only the untouched board may be listed.
        if (bus.ListInterfaces(platform::kBoardInterfaceClass) != std::vector<std::string>{BoardPath("0000:03:00.0")}) {
          return 1;
        }
        // Opening by path has to apply the same care as listing, since a caller can pass a path
        // that was never listed.
        if (bus.OpenDevice(BoardPath("0000:04:00.0")) != kInvalidDeviceHandle) return 2;
        return 0;
      },
      30);
  EXPECT_EQ(result, 0) << "1: wrong list, 2: opened, none: did not return";
}

TEST_F(PciBusTest, ABoardHeldByAnotherProcessIsRefusedUntilItIsReleased) {
  {
    // The inner block fixes the order: the bus is destroyed first, then the holder, whose
    // destructor waits for its process to end. The open after the block therefore finds the board
    // released.
    OtherProcessHolding other(sysfs_.Root(), BoardPath(kBoard));
    ASSERT_TRUE(other.Holding());
    PciBus bus(sysfs_.Root());
    EXPECT_EQ(bus.OpenDevice(BoardPath(kBoard)), kInvalidDeviceHandle);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(trace_.Count("in use by another process"), 1u);
  }
  PciBus bus(sysfs_.Root());
  EXPECT_NE(bus.OpenDevice(BoardPath(kBoard)), kInvalidDeviceHandle);
}

// The board layer numbers boards by opening each in turn while it keeps the
// boards it already has open, so a second open of a board this bus holds
// must succeed; the lock stays until the last of its handles is closed.
TEST_F(PciBusTest, FurtherOpensInTheSameBusShareTheLockUntilTheLastHandleCloses) {
  PciBus bus(sysfs_.Root());
  // This second bus lives in the same process and must still be locked out. Locks owned by the
  // process as a whole, such as classic fcntl record locks, would not conflict here.
  PciBus otherHolder(sysfs_.Root());
  const DeviceHandle first = bus.OpenDevice(BoardPath(kBoard));
  const DeviceHandle second = bus.OpenDevice(BoardPath(kBoard));
  for (DeviceHandle h : {first, second}) {
    EXPECT_GE(h, platform::kFirstPciDeviceHandle);
    EXPECT_NE(h, platform::ERROR_INVALID_HANDLE);
  }
  EXPECT_NE(first, second);

  // Closing one of two handles must leave the other working and the lock held, hence both the
  // refused open and the version request that follow.
  EXPECT_TRUE(bus.CloseDevice(first));
  EXPECT_EQ(otherHolder.OpenDevice(BoardPath(kBoard)), kInvalidDeviceHandle);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
  uint32_t version = 0;
  EXPECT_TRUE(bus.DeviceIoControl(second, platform::IOCTL_DRIVER_VERSION, nullptr, 0, &version, 4, nullptr));

  EXPECT_TRUE(bus.CloseDevice(second));
  EXPECT_NE(otherHolder.OpenDevice(BoardPath(kBoard)), kInvalidDeviceHandle);
}

TEST_F(PciBusTest, OpensOfAnUnusableResourceOrAForeignPathAreRefused) {
  sysfs_.Add("0000:07:00.0", {.resourceBytes = std::nullopt});
  // 0x1C is 28 bytes, which ends just before the register at 0x1C. The 32 bytes required are 0x1C
  // plus that register's 4.
  sysfs_.Add("0000:08:00.0", {.resourceBytes = 0x1C});
  sysfs_.Add("0000:04:00.0", {.vendor = 0x8086});
  // Each case gives a path, the last error expected and the trace text. The later ones have a
  // foreign vendor in the path, extra path parts after the address, "..", and nothing at all; none
  // may reach a file or leave a trace line.
  struct Case {
    std::string path;
    uint32_t error;
    std::string traced;  // empty: nothing traced
  } cases[] = {
      {BoardPath("0000:07:00.0"), platform::ERROR_FILE_NOT_FOUND,
       sysfs_.Resource("0000:07:00.0") + ": No such file or directory"},
      {BoardPath("0000:08:00.0"), 31, sysfs_.Resource("0000:08:00.0") + " holds 28 bytes, fewer than the 32"},
      // Our ids in the path, but the function there is not a board.
      {BoardPath("0000:04:00.0"), platform::ERROR_FILE_NOT_FOUND, ""},
      {BoardPath("0000:09:00.0"), platform::ERROR_FILE_NOT_FOUND, ""},
      {"\\\\?\\pci#ven_8086&dev_1801&subsys_00000000&rev_00#0000:03:00.0" + kClass,
       platform::ERROR_FILE_NOT_FOUND, ""},
      {BoardPath("0000:03:00.0/../../../../../../etc"), platform::ERROR_FILE_NOT_FOUND, ""},
      {BoardPath("..") , platform::ERROR_FILE_NOT_FOUND, ""},
      {"", platform::ERROR_FILE_NOT_FOUND, ""},
  };
  PciBus bus(sysfs_.Root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The capture collects lines over the whole loop, so it is emptied for each case to make the
    // counts below those of a single open.
    trace_.Clear();
    EXPECT_EQ(bus.OpenDevice(c.path), kInvalidDeviceHandle);
    EXPECT_EQ(platform::GetLastError(), c.error);
    if (c.traced.empty()) {
      EXPECT_TRUE(trace_.Lines().empty());
    } else {
      ASSERT_EQ(trace_.Lines().size(), 1u);
      EXPECT_NE(trace_.Lines()[0].find(c.traced), std::string::npos) << trace_.Lines()[0];
    }
  }
}

// Runs body where the permission bits of files apply: as root, in a child
// process that has given up root. Answers body's result, or nullopt when
// root cannot be given up here.
std::optional<int> RunUnprivileged(const std::function<int()>& body) {
  // Without root the permission bits already apply, so body runs in this process and no child is
  // needed.
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to go first, since after setuid the process may no longer change it. Exit
    // status 77 is kept for a failure here, so body must not return 77; its result must also fit
    // an exit status, 0 to 255.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
  return WEXITSTATUS(status);
}

TEST_F(PciBusTest, AResourceTheUserMayNotOpenIsRefusedWithOneTraceLineSayingWhy) {
  // The temporary root is opened to everyone so that the refusal comes from resource0 and not from
  // a directory above it. The file then gets mode 0600 when root owns it, or 0 when the test's own
  // user does, because an owner could still open a 0600 file.
  fs::permissions(sysfs_.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  ::chmod(sysfs_.Resource(kBoard).c_str(), ::geteuid() == 0 ? 0600 : 0);
  const std::string root = sysfs_.Root();
  const std::string resource = sysfs_.Resource(kBoard);
  const auto result = RunUnprivileged([&] {
    platform::ScopedTraceCapture trace;
    PciBus bus(root);
    // Failed expectations in a forked child would not reach the parent, so the checks are gathered
    // as bits in the result. 6, for example, means a wrong last error and a wrong trace line.
    int faults = 0;
    if (bus.OpenDevice(BoardPath(kBoard)) != kInvalidDeviceHandle) faults |= 1;
    if (platform::GetLastError() != platform::ERROR_ACCESS_DENIED) faults |= 2;
    const auto lines = trace.Lines();
    if (lines.size() != 1 || lines[0].find(resource) == std::string::npos ||
        lines[0].find(std::strerror(EACCES)) == std::string::npos) {
      faults |= 4;
    }
    return faults;
  });
  if (!result) GTEST_SKIP() << "cannot drop root here";
  EXPECT_EQ(*result, 0) << "1: opened, 2: wrong last error, 4: trace line";
}

TEST_F(PciBusTest, VersionAndMapAnswerInTheDriverFormat) {
  PciBus bus(sysfs_.Root());
  const DeviceHandle h = bus.OpenDevice(BoardPath(kBoard));
  uint32_t version = 0, returned = 0;
  EXPECT_TRUE(bus.DeviceIoControl(h, platform::IOCTL_DRIVER_VERSION, nullptr, 0, &version, 4, &returned));
  EXPECT_EQ(version, platform::kPciBusVersion);
  EXPECT_EQ(returned, 4u);

  uint32_t size = 0;
  const uint32_t base = Map(bus, h, &size);
  EXPECT_NE(base, 0u);
  EXPECT_EQ(size, 0x100u);
  EXPECT_NE(bus.Window(base), nullptr);
  // A window is found only by its exact base; an address inside it is not enough.
  EXPECT_EQ(bus.Window(base + 4), nullptr);
  // A second map of the same handle is a window of its own.
  const uint32_t again = Map(bus, h);
  EXPECT_NE(again, base);
  EXPECT_NE(bus.Window(again), nullptr);
}

TEST_F(PciBusTest, WindowAccessesAreThe32BitWordsOfResource0AtTheRegisterOffsets) {
  // Each register is filled with a value that contains its own offset, so an access to a wrong
  // place shows which register it hit.
  for (uint32_t offset = 0; offset < 0x20; offset += 4) sysfs_.SetWord(kBoard, offset, 0xA0000000 | offset);
  PciBus bus(sysfs_.Root());
  // The handle is not kept, so the board stays open and mapped until the bus is destroyed.
  platform::RegisterWindow* w = bus.Window(Map(bus, bus.OpenDevice(BoardPath(kBoard))));
  ASSERT_NE(w, nullptr);

  for (uint32_t offset : {0x10u, 0x14u, 0x18u, 0x1Cu}) EXPECT_EQ(w->read(offset), 0xA0000000 | offset);
  w->write(0x18, 0x11223344);
  // The write must arrive lowest byte first and as one word: the neighbours at 0x14 and 0x1C are
  // checked to have kept their values.
  EXPECT_EQ(sysfs_.Bytes(kBoard, 0x18), (std::array<uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(sysfs_.Word(kBoard, 0x14), 0xA0000014u);
  EXPECT_EQ(sysfs_.Word(kBoard, 0x1C), 0xA000001Cu);
  // What the board changes is what the next read sees.
  sysfs_.SetWord(kBoard, 0x14, 0x00000007);
  EXPECT_EQ(w->read(0x14), 7u);

  // Outside the window, or between registers, nothing is touched.
  EXPECT_EQ(w->read(0x100), 0xFFFFFFFFu);
  EXPECT_EQ(w->read(0x11), 0xFFFFFFFFu);
  // Adding 4 to this offset in 32 bits wraps round to 2, so a range check written as offset + 4 <=
  // size would let it through.
  EXPECT_EQ(w->read(0xFFFFFFFE), 0xFFFFFFFFu);
  w->write(0x100, 0);
  // A word at 0x12 would cover the halves of registers 0x10 and 0x14, which is why both are
  // checked. The file size shows that the write at 0x100 did not lengthen the file.
  w->write(0x12, 0);
  EXPECT_EQ(sysfs_.Word(kBoard, 0x10), 0xA0000010u);
  EXPECT_EQ(sysfs_.Word(kBoard, 0x14), 7u);
  EXPECT_EQ(fs::file_size(sysfs_.Resource(kBoard)), 0x100u);
}

TEST_F(PciBusTest, UnmapTakesBothInputFormsAndRefusesWhatItDidNotMap) {
  sysfs_.AddBoard("0000:04:00.0");
  PciBus bus(sysfs_.Root());
  const DeviceHandle h = bus.OpenDevice(BoardPath(kBoard));
  const DeviceHandle other = bus.OpenDevice(BoardPath("0000:04:00.0"));
  const uint32_t othersBase = Map(bus, other);

  // The last error is cleared before each request, so every refusal has to set it anew.
  auto unmap = [&](const void* in, uint32_t size) {
    platform::SetLastError(0);
    return bus.DeviceIoControl(h, platform::IOCTL_UNMAP_REGISTERS, in, size, nullptr, 0, nullptr);
  };
  // The input is either the base followed by a zero word, 8 bytes, or the base alone, 4 bytes.
  for (uint32_t inSize : {8u, 4u}) {
    SCOPED_TRACE(inSize);
    const uint32_t base = Map(bus, h);
    const uint32_t in[2] = {base, 0};
    EXPECT_TRUE(unmap(in, inSize));
    EXPECT_EQ(bus.Window(base), nullptr);
    EXPECT_FALSE(unmap(in, inSize));  // already gone
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  }

  const uint32_t base = Map(bus, h);
  // In turn: an address that was not mapped, zero, a valid base whose second word is not zero, and
  // a window that belongs to another handle of the same bus.
  const uint32_t refused[][2] = {{base + 0x1000, 0}, {0, 0}, {base, 1}, {othersBase, 0}};
  for (const auto& in : refused) {
    EXPECT_FALSE(unmap(in, 8));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  }
  const uint32_t in[2] = {base, 0};
  // Only 4 and 8 are valid sizes. The array holds 8 bytes, so 12 has to be refused on the size
  // alone, before the input is read.
  for (uint32_t inSize : {0u, 2u, 12u}) {
    EXPECT_FALSE(unmap(in, inSize));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(unmap(nullptr, 8));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  // None of the refused requests may have removed a window, neither this handle's nor the other's.
  EXPECT_NE(bus.Window(base), nullptr);
  EXPECT_NE(bus.Window(othersBase), nullptr);
}

TEST_F(PciBusTest, RequestsOnAHandleThatIsNotOpenFailWithInvalidHandle) {
  PciBus bus(sysfs_.Root());
  const DeviceHandle h = bus.OpenDevice(BoardPath(kBoard));
  uint32_t out[3] = {};
  // While the handle is open, an unknown code gives ERROR_INVALID_FUNCTION, and an output buffer
  // that is too small, 2 of 4 bytes or 8 of 12, gives ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(bus.DeviceIoControl(h, 0xA4102E04, nullptr, 0, out, sizeof out, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(bus.DeviceIoControl(h, platform::IOCTL_DRIVER_VERSION, nullptr, 0, out, 2, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(bus.DeviceIoControl(h, platform::IOCTL_MAP_REGISTERS, nullptr, 0, out, 8, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(bus.CloseDevice(h));

  // A closed handle, a small number, the invalid value and a handle that was not given out. The
  // handle is judged before the code: the unknown code that gave ERROR_INVALID_FUNCTION above must
  // give ERROR_INVALID_HANDLE here.
  for (DeviceHandle notOpen : {h, DeviceHandle{6}, kInvalidDeviceHandle, h + 1}) {
    for (uint32_t code : {platform::IOCTL_DRIVER_VERSION, platform::IOCTL_MAP_REGISTERS,
                          platform::IOCTL_UNMAP_REGISTERS, 0xA4102E04u}) {
      platform::SetLastError(0);
      EXPECT_FALSE(bus.DeviceIoControl(notOpen, code, out, 8, out, sizeof out, nullptr));
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
    }
    EXPECT_FALSE(bus.CloseDevice(notOpen));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
  }
}

TEST_F(PciBusTest, ClosingAHandleOrTheBusUnmapsItsWindowsAndReleasesTheBoard) {
  // Made outside the inner block so that it outlives the other bus and can try the board after
  // that bus is destroyed.
  PciBus other(sysfs_.Root());
  {
    PciBus bus(sysfs_.Root());
    const DeviceHandle h = bus.OpenDevice(BoardPath(kBoard));
    const uint32_t base = Map(bus, h);
    // The window is not unmapped first; closing the handle has to do it.
    ASSERT_TRUE(bus.CloseDevice(h));
    EXPECT_EQ(bus.Window(base), nullptr);
    const DeviceHandle kept = other.OpenDevice(BoardPath(kBoard));
    ASSERT_NE(kept, kInvalidDeviceHandle);
    // The board must be given back here, or the next open through the first bus would be refused
    // because of this one.
    ASSERT_TRUE(other.CloseDevice(kept));

    // Left open and mapped when the bus goes away.
    Map(bus, bus.OpenDevice(BoardPath(kBoard)));
  }
  EXPECT_NE(other.OpenDevice(BoardPath(kBoard)), kInvalidDeviceHandle);
}

TEST_F(PciBusTest, AllOnesFromTheStatusRegisterIsTracedAsMemoryDecodingOff) {
  // Filled with 0xFF, every register reads 0xFFFFFFFF, which is what a PCI read gives when no
  // device answers. The ordinary board, filled with zeros, is mapped first to show that it causes
  // no such line.
  sysfs_.Add("0000:04:00.0", {.fill = 0xFF});
  PciBus bus(sysfs_.Root());
  Map(bus, bus.OpenDevice(BoardPath(kBoard)));
  EXPECT_EQ(trace_.Count("memory decoding"), 0u);
  Map(bus, bus.OpenDevice(BoardPath("0000:04:00.0")));
  EXPECT_EQ(trace_.Count("memory decoding seems off"), 1u);
  EXPECT_TRUE(trace_.Contains("0000:04:00.0"));
}

// Sets a variable for the life of the object, or removes it when value is null. Only the pointer
// to the name is kept, so the name must outlive the object; string literals do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, because the text getenv points to may be gone once the variable is
    // changed.
    if (const char* old = std::getenv(name)) old_ = old;
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PciBusSelection, PciIsBuiltInAndTakesItsSysfsRootFromTheEnvironment) {
  FakeSysfs sysfs;
  sysfs.AddBoard("0000:02:00.0");
  {
    // The path is a temporary string, which is enough because setenv makes its own copy. The block
    // ends this setting before the next ScopedEnv saves and removes the variable.
    ScopedEnv env("KX4_SYSFS_ROOT", sysfs.Root().c_str());
    auto bus = platform::MakeBus("pci");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->ListInterfaces(platform::kBoardInterfaceClass),
              std::vector<std::string>{BoardPath("0000:02:00.0")});
  }
  // Removing the variable keeps a value set outside the test from hiding the default root.
  ScopedEnv env("KX4_SYSFS_ROOT", nullptr);
  auto bus = platform::MakeBus("pci");
  auto* pci = dynamic_cast<PciBus*>(bus.get());
  ASSERT_NE(pci, nullptr);
  EXPECT_EQ(pci->SysfsRoot(), "/sys");
}

// --- the board layer on this backend ------------------------------------------

class BoardsOnFakeSysfs : public ::testing::Test {
 protected:
  static constexpr const char* kFirst = "0000:03:00.0";
  static constexpr const char* kSecond = "0000:05:00.0";

  BoardsOnFakeSysfs() {
    // Adapters, settings and flash caches are global to the program, so they are reset here and
    // again in the destructor to keep tests from affecting each other.
    ResetAdapterTable();
    ResetBoardSettings();
    ResetFlashCaches();
    sysfs_.AddBoard(kFirst);
    // A foreign function lies between the two boards in address order and must not use up a board
    // number.
    sysfs_.Add("0000:04:00.0", {.vendor = 0x8086});
    sysfs_.AddBoard(kSecond);
    for (const char* board : {kFirst, kSecond}) sysfs_.SetWord(board, 0x14, 0x3);  // idle, nothing to read
  }
  ~BoardsOnFakeSysfs() override {
    ResetAdapterTable();
    ResetBoardSettings();
    ResetFlashCaches();
  }

  FakeSysfs sysfs_;
  // The order of these members matters: bus_ needs the tree's root and useBus_ holds the address
  // of bus_. Destruction runs the other way, so the bus outlives the object that points to it.
  PciBus bus_{sysfs_.Root()};
  platform::ScopedDeviceBus useBus_{&bus_};
  platform::ScopedVirtualClock clock_;
  platform::ScopedTraceCapture trace_;
};

TEST_F(BoardsOnFakeSysfs, EnumerateAndOpenNumbersTheBoardsThatCanBeOpenedInAddressOrder) {
  TAdapter adapter;
  // Each board found is closed at once, so every call counts from a state in which this bus holds
  // none. The answer is the path the adapter opened, or "none".
  auto openAndClose = [&](int32_t index) {
    const DeviceHandle h = adapter.EnumerateAndOpen(platform::kBoardInterfaceClass, index);
    if (h != kClosedDeviceHandle) bus_.CloseDevice(h);
    return h == kClosedDeviceHandle ? std::string("none") : std::string(adapter.DevicePath);
  };
  EXPECT_EQ(openAndClose(0), BoardPath(kFirst));
  EXPECT_EQ(openAndClose(1), BoardPath(kSecond));
  EXPECT_EQ(openAndClose(2), "none");

  OtherProcessHolding other(sysfs_.Root(), BoardPath(kFirst));
  ASSERT_TRUE(other.Holding());
  // The index counts boards that can be opened, not boards listed: with the first one held
  // elsewhere, the second becomes number 0 and there is no number 1.
  EXPECT_EQ(openAndClose(0), BoardPath(kSecond));
  EXPECT_EQ(openAndClose(1), "none");
}

TEST_F(BoardsOnFakeSysfs, OpenDoesItsHctrChangesAtByteOffset0x10AndCloseUnmaps) {
  // Lock and kernel-running bits left set, other bits that must survive.
  sysfs_.SetWord(kFirst, 0x10, 0x0000C004);
  sysfs_.SetWord(kFirst, 0x18, 0x12345678);
  TDSP56301_PCIAdapter board;
  ASSERT_EQ(board.Open(0), 0);
  EXPECT_TRUE(trace_.Contains("[ADAPTER0] open with device driver version 00010000"));
  const uint32_t base = board.Map.WindowBase;
  ASSERT_NE(base, 0u);
  EXPECT_EQ(board.Map.Window, bus_.Window(base));

  // Both formats code 2 (bits 8 and 11), lock bit cleared, the rest kept.
  EXPECT_EQ(sysfs_.Bytes(kFirst, 0x10), (std::array<uint8_t, 4>{0x04, 0x89, 0x00, 0x00}));
  // The open may change only the register at 0x10 of its own board; the other registers and the
  // second board must be as they were.
  EXPECT_EQ(sysfs_.Word(kFirst, 0x14), 0x3u);
  EXPECT_EQ(sysfs_.Word(kFirst, 0x18), 0x12345678u);
  EXPECT_EQ(sysfs_.Word(kFirst, 0x1C), 0u);
  EXPECT_EQ(sysfs_.Word(kSecond, 0x10), 0u);

  // The lock bit, as another process would set it, is what the board sees.
  sysfs_.SetWord(kFirst, 0x10, 0x0000C904);
  EXPECT_TRUE(board.IsHardwareLocked());
  sysfs_.SetWord(kFirst, 0x10, 0x00008904);

  EXPECT_EQ(board.Close(), 0);
  EXPECT_FALSE(board.IsHandleOpen());
  EXPECT_EQ(bus_.Window(base), nullptr);
  PciBus otherHolder(sysfs_.Root());
  EXPECT_NE(otherHolder.OpenDevice(BoardPath(kFirst)), kInvalidDeviceHandle);
}

// Boards are opened one after the other and kept open, as the program does
// at start: each one must still find its own board.
TEST_F(BoardsOnFakeSysfs, BoardObjectsKeptOpenTogetherEachGetTheirOwnBoard) {
  TDSP56301_PCIAdapter first, second, third;
  ASSERT_EQ(first.Open(0), 0);
  // To reach number 1 the search has to count the first board, which this bus already holds. This
  // works because a further open in the same bus succeeds.
  ASSERT_EQ(second.Open(1), 0);
  // With two boards in the tree there is no number 2, and the open reports that with the result 6.
  EXPECT_EQ(third.Open(2), 6);
  EXPECT_EQ(std::string(first.DevicePath), BoardPath(kFirst));
  EXPECT_EQ(std::string(second.DevicePath), BoardPath(kSecond));
  const uint32_t firstBase = first.Map.WindowBase, secondBase = second.Map.WindowBase;
  EXPECT_NE(firstBase, secondBase);

  // A write through one board object must reach only that board's file.
  ASSERT_EQ(second.WriteHostRegister(0x18, 0x000000E9), 0);
  EXPECT_EQ(sysfs_.Word(kSecond, 0x18), 0xE9u);
  EXPECT_EQ(sysfs_.Word(kFirst, 0x18), 0u);

  EXPECT_EQ(first.Close(), 0);
  EXPECT_EQ(bus_.Window(firstBase), nullptr);
  EXPECT_NE(bus_.Window(secondBase), nullptr);
  EXPECT_EQ(second.Close(), 0);
  EXPECT_EQ(bus_.Window(secondBase), nullptr);
}

// A function whose registers only keep what is written, as a board whose DSP
// does not run: its resets are never taken and its host port never gets
// ready. The open waits as it must, then leaves the board out and says why.
TEST_F(BoardsOnFakeSysfs, ABoardThatNeverAnswersItsBootIsLeftOutWithOneLineSayingWhy) {
  // This replaces the fixture's idle status of 0x3 with 0, so no ready bit is ever seen.
  sysfs_.SetWord(kFirst, 0x14, 0);
  // The result is 0 although the board is left out, so only IsBoardOpen tells whether it can be
  // used.
  EXPECT_EQ(OpenBoard(0), 0);
  EXPECT_FALSE(IsBoardOpen(0));
  const std::vector<std::string> lines = trace_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" InterfaceState: ") != std::string::npos; }),
            6);
  // Has to be an assertion, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[ADAPTER0] open failed, the board is closed again: its bootstrap was not written: the DSP did not answer its reset (the host port "
            "was not ready for a word within 3 s)");
}

TEST_F(BoardsOnFakeSysfs, ABoardWhoseResourceCannotBeOpenedTakesNoNumber) {
  // The id files stay, so the function still looks like a board; only its open fails. That failure
  // is to be traced once, and number 0 passes to the next board.
  fs::remove(sysfs_.Resource(kFirst));
  TDSP56301_PCIAdapter board;
  ASSERT_EQ(board.Open(0), 0);
  EXPECT_EQ(std::string(board.DevicePath), BoardPath(kSecond));
  EXPECT_EQ(trace_.Count(sysfs_.Resource(kFirst)), 1u);
  board.Close();
}

}  // namespace
