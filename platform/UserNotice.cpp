/*
 * Passes each message to the notice installed in a shared atomic pointer, or discards it when
 * there is none; the recording notice stores messages under its mutex instead.
 */
#include "platform/UserNotice.h"

#include <atomic>

namespace platform {
namespace {

class SilentUserNotice : public UserNotice {
 public:
  void ShowMessage(const std::string&, const std::string&) override {}
};

std::atomic<UserNotice*> installed{nullptr};

}  // namespace

void ShowUserMessage(const std::string& text, const std::string& caption) {
  static SilentUserNotice silent;
  // Loaded once, so the null check and the call see the same object, which must outlive any call
  // still running.
  UserNotice* notice = installed.load();
  (notice != nullptr ? *notice : silent).ShowMessage(text, caption);
}

// Nothing is deleted here: the caller gets the previous pointer back and can reinstall it later.
UserNotice* SetUserNotice(UserNotice* notice) { return installed.exchange(notice); }

void RecordingUserNotice::ShowMessage(const std::string& text, const std::string& caption) {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back({text, caption});
}

std::vector<RecordedNotice> RecordingUserNotice::Notices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made before the lock is released.
  return notices_;
}

std::vector<std::string> RecordingUserNotice::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& n : notices_) texts.push_back(n.Text);
  return texts;
}

void RecordingUserNotice::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.clear();
}

}  // namespace platform
