#include "watch/CommandReader.hpp"

#include <array>

#include "base/LineBuffer.hpp"
#include "nowplaying/NowPlaying.hpp"
#include "output/Output.hpp"
#include "output/RecordFormat.hpp"
#include "output/Values.hpp"
#include "platform/system/Input.hpp"
#include "process/Exit.hpp"
#include "watch/Request.hpp"

namespace tunelark {

namespace {

void answer(const Request& request, NowPlaying& nowPlaying) {
  switch (request.kind) {
    case Request::Kind::kRead: {
      std::string block;
      for (const auto& record : nowPlaying.read()) {
        block.append(tagged(kTagReadResult, {record}));
        block.push_back('\n');
      }
      block.append(kTagReadEnd);
      block.push_back('\n');
      emitBlock(block);
      break;
    }
    case Request::Kind::kPosition: {
      const auto position = nowPlaying.position(request.player);
      // The parent matches the answer by the player it sent: only what would break the line
      // changes.
      emit(tagged(kTagPosition, {oneLine(request.player), position.track, position.micros}));
      break;
    }
    case Request::Kind::kControl:
      nowPlaying.control(request.player, request.command);
      break;
    case Request::Kind::kIgnored:
      break;
  }
}

}  // namespace

void serveRequests(int fd, const std::shared_ptr<NowPlaying>& nowPlaying) {
  // No request comes near this; a longer line is dropped without an answer.
  LineBuffer lines(kRequestLimit);
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto chunk = platform::readSome(fd, buffer);
    if (chunk.empty()) {
      // A last request without its line feed still counts.
      if (!lines.data().empty()) answer(parseRequest(lines.data()), *nowPlaying);
      // Nothing else is stopped or cleaned up: the adapter and timers simply end with us.
      endProcess(0);
    }
    for (const auto& line : lines.add(chunk)) {
      answer(parseRequest(line), *nowPlaying);
    }
  }
}

}  // namespace tunelark
