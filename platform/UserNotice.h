#pragma once
// Message boxes for the layers below the window: a modal box with a text, a
// caption and an OK button. The window installs the implementation that
// shows it; until then a notice goes nowhere. Tests install a recorder.
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class UserNotice {
 public:
  virtual ~UserNotice() = default;
  // Returns when the user has closed the box. An empty caption stands for
  // the program's title.
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
};

// Shows the message through the installed implementation.
void ShowUserMessage(const std::string& text, const std::string& caption = {});

// Installs an implementation (nullptr restores the silent default) and
// returns the previous one.
UserNotice* SetUserNotice(UserNotice* notice);

struct RecordedNotice {
  std::string Text;
  std::string Caption;
  bool operator==(const RecordedNotice&) const = default;
};

// Keeps every message; each returns at once as if OK had been pressed.
class RecordingUserNotice : public UserNotice {
 public:
  void ShowMessage(const std::string& text, const std::string& caption) override;
  std::vector<RecordedNotice> Notices() const;
  std::vector<std::string> Texts() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedNotice> notices_;
};

// Installs a recorder for the life of the object.
class ScopedUserNoticeRecorder : public RecordingUserNotice {
 public:
  ScopedUserNoticeRecorder() : previous_(SetUserNotice(this)) {}
  ~ScopedUserNoticeRecorder() override { SetUserNotice(previous_); }
  ScopedUserNoticeRecorder(const ScopedUserNoticeRecorder&) = delete;
  ScopedUserNoticeRecorder& operator=(const ScopedUserNoticeRecorder&) = delete;

 private:
  UserNotice* previous_;
};

}  // namespace platform
