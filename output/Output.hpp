// The one way text and samples reach standard output, and the diagnostic lines on standard
// error. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tunelark {

// Writes `line` and a line feed to standard output as one unit under outputLock. When
// standard output cannot be written (the parent has gone) the process ends with status 0,
// the lock still held.
void emit(std::string_view line);

// Writes `block` (several complete lines) as it is, under one holding of outputLock, with
// the same rules as emit().
void emitBlock(std::string_view block);

// The tag followed by the fields, all joined by SEP; no line end, no sanitising.
std::string tagged(std::string_view tag, std::initializer_list<std::string_view> fields = {});

// Emits the "L" record with `text` as its one field, each line-break-like character of it
// (see oneLine) replaced by a space; nothing else changes.
void note(std::string_view text);

// Writes `text` and a line feed to standard error; takes no lock, failures are ignored.
void warn(std::string_view text);

// Writes the bytes to standard output unchanged, without outputLock, with emit()'s retry
// and exit rules. Only audio mode uses it.
void writeAll(std::span<const std::byte> bytes);

// The write behind emit() and writeAll(): writeEverything(), ending the process with
// status 0 when it fails.
void writeFully(int fd, const char* data, std::size_t size);

}  // namespace tunelark
