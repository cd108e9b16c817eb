// The adapter's output as the helper reads it: bytes cut into lines, each line taken into
// the now-playing state, then the questions the parent may ask of it.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "base/LineBuffer.hpp"
#include "base/Utf8.hpp"
#include "fuzz/FuzzInput.hpp"
#include "nowplaying/NowPlaying.hpp"
#include "platform/system/EventLoop.hpp"

using namespace tunelark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Records go to standard output; a closed one would end the process quietly.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the chunks the pipe delivers.
  const std::size_t chunk = data[0] % 64 + 1;
  const auto text = fuzz::asText(data + 1, size - 1);
  static platform::EventQueue main("fuzz.main");
  auto nowPlaying = std::make_shared<NowPlaying>(main);
  LineBuffer lines;
  std::size_t handedOn = 0;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    for (const auto& line : lines.add(text.substr(at, chunk))) {
      fuzz::check(line.find('\n') == std::string::npos, "a line holds a line feed");
      handedOn += line.size() + 1;
      nowPlaying->take(line);
    }
  }
  fuzz::check(handedOn + lines.data().size() == text.size(), "bytes lost between lines");

  // Each answer is one record line of valid text.
  for (const auto& record : nowPlaying->read()) {
    fuzz::check(record.find('\n') == std::string::npos, "a record holds a line feed");
    fuzz::check(isValidUtf8(record), "a record is not UTF-8");
  }
  const auto position = nowPlaying->position("anyone");
  fuzz::check(position.micros.find('\n') == std::string::npos, "a position holds a line feed");
  return 0;
}
