#pragma once
// The loading window shown while a kernel file is downloaded: a picture, and
// below it a progress bar and a status line. The picture can be replaced and
// the window switched off by files in the kernel directory or by values in
// the program's registry key; this unit makes those choices and the size
// rule, and drives the view through platform::LoadingWindow.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/LoadingWindow.h"

// The built-in picture and the picture area it is designed for.
inline constexpr int32_t kBuiltInLogoWidth = 288;
inline constexpr int32_t kBuiltInLogoHeight = 216;
inline constexpr int32_t kSplashImageWidth = 295;
inline constexpr int32_t kSplashImageHeight = 220;
inline constexpr int32_t kSplashInfoPanelHeight = 33;

inline constexpr const char* kSplashResetText = "Loading DSP Runtime System ...";
inline constexpr const char* kSplashCaption = "Talvisto wird geladen";

// The window's parts, as the view shows them.
struct TSplashImage {
  int32_t Width = kSplashImageWidth;
  int32_t Height = kSplashImageHeight;
  platform::LoadingPicture Picture;  // empty path: the built-in picture
};
struct TSplashInfoPanel {
  int32_t Height = kSplashInfoPanelHeight;
};
struct TSplashProgressBar {
  int32_t Min = 0;
  int32_t Max = 100;
  int32_t Position = 0;
};
struct TSplashStatusBar {
  std::string SimpleText;
};

struct TBitmapSize {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const TBitmapSize&) const = default;
};

// The pixel size of a Windows bitmap (file header and info header or the
// older core header) when the header is sound and the file holds the pixel
// data it announces; nothing otherwise. Bytes are the file's first bytes,
// FileSize the size of the whole file.
std::optional<TBitmapSize> ParseBitmapHeader(const uint8_t* Bytes, size_t Count, uint64_t FileSize);
std::optional<TBitmapSize> ReadBitmapSize(const std::string& Path);

class TSplashScreen {
 public:
  // Creation: makes the view and runs FormCreate (the logo choice).
  TSplashScreen();
  // Destroys the view.
  ~TSplashScreen();
  TSplashScreen(const TSplashScreen&) = delete;
  TSplashScreen& operator=(const TSplashScreen&) = delete;

  // Status text "Loading DSP Runtime System ...", progress 0, size rule.
  void Reset();
  void SetStatusText(const std::string& Text);
  int32_t GetProgress() const;
  // The bar keeps its position within its range 0..100: a larger value
  // shows a full bar.
  void SetProgress(int32_t Position);
  // Keys neither change the window nor stop the download.
  void FormKeyPress(char& Key);

  // A switched-off window stays hidden even when shown.
  void Show();
  void BringToFront();
  void Repaint();
  void Hide();
  void Close();

  // The parts; read them, change them through the routines above.
  TSplashInfoPanel InfoPanel;
  TSplashProgressBar ProgressBar;
  TSplashStatusBar StatusBar;
  TSplashImage Image;
  bool SplashEnabled = true;

  int32_t ClientWidth = kSplashImageWidth;
  int32_t ClientHeight = kSplashImageHeight + kSplashInfoPanelHeight;
  bool Visible = false;

 private:
  void FormCreate();
  void LoadPicture(const std::string& Path);
  void ApplySizeRule();

  std::unique_ptr<platform::LoadingWindow> view_;
};
