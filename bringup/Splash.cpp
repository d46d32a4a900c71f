#include "bringup/Splash.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "board/SETTINGS.h"
#include "platform/Registry.h"
#include "platform/UserNotice.h"

namespace {

namespace fs = std::filesystem;

uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kLargestInfoHeaderSize = 124;  // the fifth version of the header
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

// A file, as the system's file test sees it: present and not a directory.
bool FileExists(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool HasBitmapExtension(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext.size() != 4) return false;
  std::string lower;
  for (char c : ext) lower.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  return lower == ".bmp";
}

int32_t AddSaturated(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + int64_t{b};
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::optional<TBitmapSize> ParseBitmapHeader(const uint8_t* Bytes, size_t Count, uint64_t FileSize) {
  if (Bytes == nullptr || Count < kFileHeaderSize + 4 || FileSize < Count) return std::nullopt;
  if (Bytes[0] != 'B' || Bytes[1] != 'M') return std::nullopt;
  const uint64_t pixelOffset = Le32(Bytes + 10);
  const uint32_t headerSize = Le32(Bytes + 14);
  const uint8_t* h = Bytes + kFileHeaderSize;

  int64_t width = 0, height = 0;
  uint32_t planes = 0, bits = 0, compression = BI_RGB, colorsUsed = 0, paletteEntry = 0;
  if (headerSize == kCoreHeaderSize) {
    if (Count < kFileHeaderSize + kCoreHeaderSize) return std::nullopt;
    width = Le16(h + 4);
    height = Le16(h + 6);
    planes = Le16(h + 8);
    bits = Le16(h + 10);
    paletteEntry = 3;
  } else if (headerSize >= kInfoHeaderSize && headerSize <= kLargestInfoHeaderSize) {
    if (Count < kFileHeaderSize + kInfoHeaderSize) return std::nullopt;
    width = static_cast<int32_t>(Le32(h + 4));
    height = static_cast<int32_t>(Le32(h + 8));
    planes = Le16(h + 12);
    bits = Le16(h + 14);
    compression = Le32(h + 16);
    colorsUsed = Le32(h + 32);
    paletteEntry = 4;
  } else {
    return std::nullopt;
  }

  if (planes != 1 || width <= 0 || height == 0) return std::nullopt;
  const bool topDown = height < 0;
  const int64_t rows = topDown ? -height : height;
  // A top-down picture of -2^31 rows has no positive height to show.
  if (rows > std::numeric_limits<int32_t>::max()) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  switch (compression) {
    case BI_RGB: break;
    case BI_RLE8: if (bits != 8 || topDown) return std::nullopt; break;
    case BI_RLE4: if (bits != 4 || topDown) return std::nullopt; break;
    case BI_BITFIELDS: if (bits != 16 && bits != 32) return std::nullopt; break;
    default: return std::nullopt;
  }

  // The colour masks follow the plain info header; the later headers hold them.
  uint64_t headerEnd = kFileHeaderSize + uint64_t{headerSize};
  if (compression == BI_BITFIELDS && headerSize == kInfoHeaderSize) headerEnd += 12;
  uint64_t paletteEnd = headerEnd;
  if (bits <= 8) {
    const uint64_t most = uint64_t{1} << bits;
    const uint64_t colors = colorsUsed == 0 ? most : colorsUsed;
    if (colors > most) return std::nullopt;
    paletteEnd += colors * paletteEntry;
  }
  if (paletteEnd > FileSize || pixelOffset < paletteEnd || pixelOffset >= FileSize) return std::nullopt;

  if (compression == BI_RGB || compression == BI_BITFIELDS) {
    // Rows are padded to whole 32-bit words.
    const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint64_t available = FileSize - pixelOffset;
    if (static_cast<uint64_t>(rows) > available / rowBytes) return std::nullopt;
  }
  return TBitmapSize{static_cast<int32_t>(width), static_cast<int32_t>(rows)};
}

std::optional<TBitmapSize> ReadBitmapSize(const std::string& Path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(Path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return std::nullopt;
  uint8_t header[kFileHeaderSize + kLargestInfoHeaderSize] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const auto got = static_cast<size_t>(in.gcount());
  return ParseBitmapHeader(header, got, size);
}

TSplashScreen::TSplashScreen() : view_(platform::CreateLoadingWindow()) { FormCreate(); }

TSplashScreen::~TSplashScreen() = default;

void TSplashScreen::FormCreate() {
  SplashEnabled = true;
  view_->HideOwner();

  // The kernel directory ends in a separator, so these paths carry a doubled
  // one, which the file system takes as a single one.
  const std::string logoFile = KernelDirectory + "/userlogo.bmp";
  if (FileExists(logoFile)) {
    LoadPicture(logoFile);
  } else {
    platform::Registry registry(platform::kLocalMachineRoot);
    // A key that can be neither opened nor created leaves the built-in choice.
    if (registry.OpenKey(platform::kProgramRegistryKey, true)) {
      // A value of another type counts as absent: a "UserLogo" that is not a
      // text is passed over with its size values, and a size that is not an
      // integer leaves that side as it is.
      if (const auto logo = registry.ReadString("UserLogo")) {
        if (FileExists(*logo)) LoadPicture(*logo);
        if (const auto height = registry.ReadInteger("LogoHeight"); height && *height > 0) Image.Height = *height;
        if (const auto width = registry.ReadInteger("LogoWidth"); width && *width > 0) Image.Width = *width;
      }
      registry.CloseKey();
    }
  }

  if (FileExists(KernelDirectory + "/userlogo.off")) SplashEnabled = false;
  ApplySizeRule();
}

void TSplashScreen::LoadPicture(const std::string& Path) {
  // Pictures are read by their extension; of the picture formats only the
  // Windows bitmap is read here.
  std::optional<TBitmapSize> size;
  if (HasBitmapExtension(Path)) size = ReadBitmapSize(Path);
  if (!size) {
    platform::ShowUserMessage("Logo " + Path + " kann nicht geladen werden");
    return;  // the built-in picture stays
  }
  Image.Picture = {Path, size->Width, size->Height};
  view_->SetPicture(Image.Picture);
}

void TSplashScreen::ApplySizeRule() {
  if (SplashEnabled) {
    ClientWidth = Image.Width;
    ClientHeight = AddSaturated(Image.Height, InfoPanel.Height);
    view_->SetImageSize(Image.Width, Image.Height);
    view_->SetClientSize(ClientWidth, ClientHeight);
  } else {
    ClientWidth = 0;
    ClientHeight = 0;
    view_->SetClientSize(0, 0);
    Visible = false;
    view_->Hide();
  }
}

void TSplashScreen::Reset() {
  SetStatusText(kSplashResetText);
  SetProgress(0);
  ApplySizeRule();
}

void TSplashScreen::SetStatusText(const std::string& Text) {
  StatusBar.SimpleText = Text;
  view_->SetStatusText(Text);
}

int32_t TSplashScreen::GetProgress() const { return ProgressBar.Position; }

void TSplashScreen::SetProgress(int32_t Position) {
  ProgressBar.Position = std::clamp(Position, ProgressBar.Min, ProgressBar.Max);
  view_->SetProgress(ProgressBar.Position);
}

void TSplashScreen::FormKeyPress(char&) {}

void TSplashScreen::Show() {
  if (!SplashEnabled) return;
  Visible = true;
  view_->Show();
}

void TSplashScreen::BringToFront() {
  if (Visible) view_->BringToFront();
}

void TSplashScreen::Repaint() {
  if (Visible) view_->Repaint();
}

void TSplashScreen::Hide() {
  Visible = false;
  view_->Hide();
}

void TSplashScreen::Close() {
  Visible = false;
  view_->Close();
}
