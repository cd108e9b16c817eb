// Transport control of NowPlaying.
#include "nowplaying/Adapter.hpp"
#include "nowplaying/NowPlaying.hpp"

namespace tunelark {

namespace {

const char* codeOf(std::string_view command) {
  if (command == "play-pause") return "2";
  if (command == "next") return "4";
  if (command == "previous") return "5";
  return nullptr;
}

}  // namespace

void NowPlaying::control(std::string_view player, std::string_view command) {
  if (!framework_) return;
  const char* code = codeOf(command);
  std::string current;
  {
    const std::lock_guard hold(lock_);
    current = currentPlayer();
  }
  if (code == nullptr || current != player) return;
  // A player that hangs must not collect runs without end, each holding a process.
  if (sends_->fetch_add(1) >= kMaxSends) {
    --*sends_;
    return;
  }
  auto child = runAdapter(*framework_, {"send", code});
  child.setStandardOutput(platform::Sink::nullDevice);
  child.setTimeLimit(kSendLimit);
  child.setTerminationHandler([sends = sends_](int) { --*sends; });
  // The run is not waited for; the process machinery reaps it.
  std::string ignored;
  if (!child.launch(ignored)) --*sends_;
}

}  // namespace tunelark
