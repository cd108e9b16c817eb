#include "support/Nobody.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tunelark::test {

namespace fs = std::filesystem;

std::vector<std::string> asNobody(const std::vector<std::string>& argv) {
  // In "/": the test's own folder may be closed to that user, and terminals and shells
  // refuse to start where they cannot enter.
  std::vector<std::string> words{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 "env",     "--chdir=/"};
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

void giveToNobody(const fs::path& path) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return;
  const auto give = [&](const fs::path& p) {
    if (lchown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      // Left as it is: the run that needs it then fails and says so.
    }
  };
  give(path);
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(path, error)) give(entry.path());
}

void shareX11SocketFolder() {
  if (geteuid() != 0) return;
  const char* folder = "/tmp/.X11-unix";
  // Failures are left for the X server to report: it says which folder it could not use.
  if (mkdir(folder, 01777) != 0 && errno != EEXIST) return;
  if (chown(folder, 0, 0) != 0) return;
  chmod(folder, 01777);
}

}  // namespace tunelark::test
