#pragma once
// The loading window's view, driven from the bring-up layer: a borderless,
// always-on-top window in the middle of the desktop with a picture above a
// progress bar (range 0..100) and a one-text status line. The bring-up layer
// decides every size, text and position; the view only shows them. The
// window installs the implementation that paints; until then windows are
// created and driven without anything showing. Tests install a recorder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The picture to show. An empty path stands for the program's built-in
// picture; otherwise a file already checked to be a loadable bitmap of the
// given pixel size.
struct LoadingPicture {
  std::string Path;
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const LoadingPicture&) const = default;
};

// One window, from its creation to its destruction (the object's end).
class LoadingWindow {
 public:
  virtual ~LoadingWindow() = default;
  // Hides the application window that owns the program's windows.
  virtual void HideOwner() = 0;
  virtual void SetPicture(const LoadingPicture& picture) = 0;
  // The picture area above the progress bar; the picture is centred in it.
  virtual void SetImageSize(int32_t width, int32_t height) = 0;
  // The whole client area: picture area plus the bar and status line below.
  virtual void SetClientSize(int32_t width, int32_t height) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetProgress(int32_t position) = 0;
  virtual void Show() = 0;
  virtual void BringToFront() = 0;
  virtual void Repaint() = 0;
  virtual void Hide() = 0;
  virtual void Close() = 0;
};

class LoadingWindowFactory {
 public:
  virtual ~LoadingWindowFactory() = default;
  virtual std::unique_ptr<LoadingWindow> Create() = 0;
};

// A new window from the installed factory (never null).
std::unique_ptr<LoadingWindow> CreateLoadingWindow();

// Installs a factory (nullptr restores the default, whose windows show
// nothing) and returns the previous one.
LoadingWindowFactory* SetLoadingWindowFactory(LoadingWindowFactory* factory);

// ---- Recorder for tests ----------------------------------------------------

enum class LoadingWindowCall {
  Created,
  HideOwner,
  SetPicture,
  SetImageSize,
  SetClientSize,
  SetStatusText,
  SetProgress,
  Show,
  BringToFront,
  Repaint,
  Hide,
  Close,
  Destroyed,
};

struct LoadingWindowEvent {
  int Window = 0;  // 0 for the first window created, 1 for the next, ...
  LoadingWindowCall Call = LoadingWindowCall::Created;
  std::string Text;  // status text, or the picture's path
  int32_t A = 0;     // width, or progress position
  int32_t B = 0;     // height
};

// What one window shows after the calls it received so far.
struct LoadingWindowState {
  bool Destroyed = false;
  bool OwnerHidden = false;
  bool Visible = false;
  bool EverVisible = false;
  bool Closed = false;
  LoadingPicture Picture;  // built-in until set
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int32_t ClientWidth = 0;
  int32_t ClientHeight = 0;
  std::string StatusText;
  int32_t Progress = 0;
};

class RecordingLoadingWindows : public LoadingWindowFactory {
 public:
  RecordingLoadingWindows();
  std::unique_ptr<LoadingWindow> Create() override;

  std::vector<LoadingWindowEvent> Events() const;
  std::vector<LoadingWindowState> Windows() const;
  // The state of the last window created; a default state when none was.
  LoadingWindowState Last() const;
  size_t Count(LoadingWindowCall call) const;
  // Forgets the events so far; the windows' states stay.
  void ClearEvents();

  struct Log;

 private:
  std::shared_ptr<Log> log_;
};

// Installs a recorder for the life of the object.
class ScopedLoadingWindowRecorder : public RecordingLoadingWindows {
 public:
  ScopedLoadingWindowRecorder() : previous_(SetLoadingWindowFactory(this)) {}
  ~ScopedLoadingWindowRecorder() override { SetLoadingWindowFactory(previous_); }
  ScopedLoadingWindowRecorder(const ScopedLoadingWindowRecorder&) = delete;
  ScopedLoadingWindowRecorder& operator=(const ScopedLoadingWindowRecorder&) = delete;

 private:
  LoadingWindowFactory* previous_;
};

}  // namespace platform
