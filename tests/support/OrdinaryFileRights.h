#pragma once
// Root reads any file whatever its mode, so a file without the right to read
// it cannot be tried as root. While this lives, the calling thread works
// with an ordinary user's file rights: the capabilities that override them
// are dropped from its effective set (it keeps them in its permitted set and
// takes them back at the end). Everything else stays root's, so the files
// the test made itself stay its own.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

class OrdinaryFileRights {
 public:
  OrdinaryFileRights() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    lowered[0].effective &= ~kOverrides;
    dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~OrdinaryFileRights() {
    if (dropped_ && ::syscall(SYS_capset, &header_, saved_) != 0) std::abort();
  }
  OrdinaryFileRights(const OrdinaryFileRights&) = delete;
  OrdinaryFileRights& operator=(const OrdinaryFileRights&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};
