// A local socket that listens and never accepts: connections to it succeed and nothing ever
// answers, as with a service that hangs.
#pragma once

#include <filesystem>

namespace tunelark::test {

class DeafSocket {
 public:
  // Listens at `path`, which anyone may connect to.
  explicit DeafSocket(const std::filesystem::path& path);
  // Closes it and removes its file.
  ~DeafSocket();
  DeafSocket(const DeafSocket&) = delete;
  DeafSocket& operator=(const DeafSocket&) = delete;

  bool ok() const { return ok_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace tunelark::test
