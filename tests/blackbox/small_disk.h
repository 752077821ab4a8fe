#pragma once

// A small file system of a test's own: a tmpfs mounted over a folder, in a mount namespace of
// the test program so that nothing outside sees it, and a way to fill it to the last byte.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace tuvel_test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `options` ("size=48m") at `at`, an existing folder; `mounted()` is false
  // where the test may not make one.
  SmallDisk(std::filesystem::path at, const char* options) : at_(std::move(at)) {
    mounted_ = private_mounts() && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // Writes until the file system has no byte left.
  void fill() const {
    const std::string block(1 << 16, 'x');
    std::ofstream big(at_ / "filler", std::ios::binary);
    while (big.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    big.close();
    std::ofstream tail(at_ / "filler2", std::ios::binary);
    for (int i = 0; i < (1 << 16) && tail.put('x'); ++i) tail.flush();
  }

 private:
  // The test program's own mount namespace, made once.
  static bool private_mounts() {
    static const bool ok = [] {
      if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
      return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return ok;
  }

  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace tuvel_test
