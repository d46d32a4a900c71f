/*
 * Hands out loading windows through a replaceable factory and supplies two implementations: one
 * that ignores every call and one that records them. CreateLoadingWindow asks the installed
 * factory and falls back to the silent one. A recorded window turns each call into an entry in a
 * log that also keeps one state per window, so a caller can ask both what happened in order and
 * how a window stands now. The log's mutex guards both lists, and a window's id is its index in
 * the list of states.
 */
#include "platform/LoadingWindow.h"

#include <atomic>

namespace platform {
namespace {

class SilentLoadingWindow : public LoadingWindow {
 public:
  void HideOwner() override {}
  void SetPicture(const LoadingPicture&) override {}
  void SetImageSize(int32_t, int32_t) override {}
  void SetClientSize(int32_t, int32_t) override {}
  void SetStatusText(const std::string&) override {}
  void SetProgress(int32_t) override {}
  void Show() override {}
  void BringToFront() override {}
  void Repaint() override {}
  void Hide() override {}
  void Close() override {}
};

class SilentLoadingWindowFactory : public LoadingWindowFactory {
 public:
  std::unique_ptr<LoadingWindow> Create() override { return std::make_unique<SilentLoadingWindow>(); }
};

// Not owned: whoever installs a factory keeps it alive until another is installed. Null selects
// the silent factory.
std::atomic<LoadingWindowFactory*> installed{nullptr};

}  // namespace

std::unique_ptr<LoadingWindow> CreateLoadingWindow() {
  static SilentLoadingWindowFactory silent;
  // Loaded once, so the null test and the call below use the same pointer even if another thread
  // swaps the factory in between.
  LoadingWindowFactory* factory = installed.load();
  std::unique_ptr<LoadingWindow> window = (factory != nullptr ? *factory : silent).Create();
  // An installed factory may return null; a silent window then takes its place, so callers can use
  // the result unchecked.
  return window != nullptr ? std::move(window) : silent.Create();
}

LoadingWindowFactory* SetLoadingWindowFactory(LoadingWindowFactory* factory) {
  // One atomic step, so two threads installing at once cannot both get the same previous factory
  // back.
  return installed.exchange(factory);
}

// Shared with the windows, so a window that outlives its recorder still has
// somewhere to write.
struct RecordingLoadingWindows::Log {
  mutable std::mutex mutex;
  std::vector<LoadingWindowEvent> events;
  std::vector<LoadingWindowState> windows;

  // Updates the window's state and appends the event under one lock, so a reader never sees one
  // without the other. What a and b mean depends on the call: SetProgress with 40 arrives as a =
  // 40, b = 0.
  void Add(int window, LoadingWindowCall call, std::string text = {}, int32_t a = 0, int32_t b = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    // An id without a state is dropped entirely, leaving no event either.
    if (window < 0 || static_cast<size_t>(window) >= windows.size()) return;
    LoadingWindowState& s = windows[static_cast<size_t>(window)];
    switch (call) {
      case LoadingWindowCall::Created: break;
      case LoadingWindowCall::HideOwner: s.OwnerHidden = true; break;
      case LoadingWindowCall::SetPicture: s.Picture = {text, a, b}; break;
      case LoadingWindowCall::SetImageSize: s.ImageWidth = a; s.ImageHeight = b; break;
      case LoadingWindowCall::SetClientSize: s.ClientWidth = a; s.ClientHeight = b; break;
      case LoadingWindowCall::SetStatusText: s.StatusText = text; break;
      case LoadingWindowCall::SetProgress: s.Progress = a; break;
      case LoadingWindowCall::Show: s.Visible = true; s.EverVisible = true; break;
      case LoadingWindowCall::BringToFront: break;
      case LoadingWindowCall::Repaint: break;
      case LoadingWindowCall::Hide: s.Visible = false; break;
      case LoadingWindowCall::Close: s.Visible = false; s.Closed = true; break;
      case LoadingWindowCall::Destroyed: s.Visible = false; s.Destroyed = true; break;
    }
    // The text is moved only here, after the switch has copied it into the state where needed.
    events.push_back({window, call, std::move(text), a, b});
  }
};

namespace {

class RecordedLoadingWindow : public LoadingWindow {
 public:
  RecordedLoadingWindow(std::shared_ptr<RecordingLoadingWindows::Log> log, int id)
      : log_(std::move(log)), id_(id) {}
  // The body runs before log_ is released, so the log still exists for this last entry.
  ~RecordedLoadingWindow() override { log_->Add(id_, LoadingWindowCall::Destroyed); }
  void HideOwner() override { log_->Add(id_, LoadingWindowCall::HideOwner); }
  void SetPicture(const LoadingPicture& p) override {
    log_->Add(id_, LoadingWindowCall::SetPicture, p.Path, p.Width, p.Height);
  }
  void SetImageSize(int32_t w, int32_t h) override { log_->Add(id_, LoadingWindowCall::SetImageSize, {}, w, h); }
  void SetClientSize(int32_t w, int32_t h) override {
    log_->Add(id_, LoadingWindowCall::SetClientSize, {}, w, h);
  }
  void SetStatusText(const std::string& text) override { log_->Add(id_, LoadingWindowCall::SetStatusText, text); }
  void SetProgress(int32_t position) override { log_->Add(id_, LoadingWindowCall::SetProgress, {}, position); }
  void Show() override { log_->Add(id_, LoadingWindowCall::Show); }
  void BringToFront() override { log_->Add(id_, LoadingWindowCall::BringToFront); }
  void Repaint() override { log_->Add(id_, LoadingWindowCall::Repaint); }
  void Hide() override { log_->Add(id_, LoadingWindowCall::Hide); }
  void Close() override { log_->Add(id_, LoadingWindowCall::Close); }

 private:
  std::shared_ptr<RecordingLoadingWindows::Log> log_;
  int id_;
};

}  // namespace

RecordingLoadingWindows::RecordingLoadingWindows() : log_(std::make_shared<Log>()) {}

std::unique_ptr<LoadingWindow> RecordingLoadingWindows::Create() {
  int id;
  {
    std::lock_guard<std::mutex> lock(log_->mutex);
    // States are never removed, so the size is the next free index: with two windows made, the new
    // one gets 2.
    id = static_cast<int>(log_->windows.size());
    log_->windows.emplace_back();
  }
  // Outside the block above because Add locks the same non-recursive mutex; calling it with the
  // lock held would deadlock.
  log_->Add(id, LoadingWindowCall::Created);
  return std::make_unique<RecordedLoadingWindow>(log_, id);
}

std::vector<LoadingWindowEvent> RecordingLoadingWindows::Events() const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->events;
}

std::vector<LoadingWindowState> RecordingLoadingWindows::Windows() const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->windows;
}

LoadingWindowState RecordingLoadingWindows::Last() const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->windows.empty() ? LoadingWindowState{} : log_->windows.back();
}

size_t RecordingLoadingWindows::Count(LoadingWindowCall call) const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  size_t n = 0;
  for (const auto& e : log_->events) n += e.Call == call ? 1 : 0;
  return n;
}

void RecordingLoadingWindows::ClearEvents() {
  std::lock_guard<std::mutex> lock(log_->mutex);
  // The states must stay, since live windows still index them by id; without them Add would drop
  // their later calls.
  log_->events.clear();
}

}  // namespace platform
