// The floor for request round trips: reads request lines and answers them at once with
// lines of the same size as the helper's answers, doing no other work.
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

void writeAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n <= 0) _exit(0);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The answers to send, in the order "read" then "pos".
  const std::string readAnswer = argc > 1 ? argv[1] : "E\n";
  const std::string posAnswer = argc > 2 ? argv[2] : "P\n";
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) return 0;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t at;
    while ((at = pending.find('\n')) != std::string::npos) {
      const std::string_view line(pending.data(), at);
      if (line.starts_with("read")) writeAll(readAnswer);
      if (line.starts_with("pos")) writeAll(posAnswer);
      pending.erase(0, at + 1);
    }
  }
}
