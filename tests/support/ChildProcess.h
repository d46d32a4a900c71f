#pragma once
// Runs a piece of a test in a process of its own: for what only another
// process can show (locks between processes, a killed writer) and for calls
// that must return at all. A child that has not ended by itself when its
// guard runs out is killed, so a call that would block for ever fails the
// test instead of holding the suite.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& body, unsigned guardSeconds = 60) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(guardSeconds);  // SIGALRM ends the child
      ::_exit(body());
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The child's exit code; nullopt when it was killed (its guard ran out, a
  // signal, a crash).
  std::optional<int> Wait() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    waited_ = true;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

// Runs body in a child and waits for it.
inline std::optional<int> RunInChild(const std::function<int()>& body, unsigned guardSeconds = 60) {
  ChildProcess child(body, guardSeconds);
  return child.Wait();
}
