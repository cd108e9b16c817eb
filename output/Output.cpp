#include "output/Output.hpp"

#include <unistd.h>

#include <string>

#include "base/FullWrite.hpp"
#include "output/RecordFormat.hpp"
#include "output/Values.hpp"
#include "process/Exit.hpp"
#include "process/Process.hpp"

namespace tunelark {

void writeFully(int fd, const char* data, std::size_t size) {
  // The parent closing the pipe is the normal way to stop the program.
  if (!writeEverything(fd, {data, size})) endProcess(0);
}

void emitBlock(std::string_view block) {
  const std::lock_guard hold(outputLock);
  writeFully(STDOUT_FILENO, block.data(), block.size());
}

void emit(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  emitBlock(bytes);
}

std::string tagged(std::string_view tag, std::initializer_list<std::string_view> fields) {
  std::string text(tag);
  for (const auto field : fields) {
    text.append(SEP);
    text.append(field);
  }
  return text;
}

void note(std::string_view text) {
  // Notes carry outside text (paths, the adapter's messages): a line break in it would
  // start a record line of its own.
  emit(tagged(kTagNote, {oneLine(text)}));
}

void warn(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\n');
  writeEverything(STDERR_FILENO, bytes);
}

void writeAll(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  writeFully(STDOUT_FILENO, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace tunelark
