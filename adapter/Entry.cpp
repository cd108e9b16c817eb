// The library's entry point, called by mediaremote-adapter.pl with the command and its
// options: runs it to the end and gives the exit status.
#include <sys/epoll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "adapter/Follower.hpp"
#include "adapter/bus/Loop.hpp"
#include "base/FullWrite.hpp"

namespace tunelark::adapter {

namespace {

using namespace std::chrono_literals;

constexpr auto kSendTimeout = 2s;

// Writes all of `line` to standard output; false once it is closed.
bool writeOut(const std::string& line) {
  return writeEverything(STDOUT_FILENO, line);
}

void tell(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

int run(const Options& options) {
  std::string why;
  auto loop = bus::Loop::create(why);
  if (!loop) {
    tell(why);
    return 1;
  }
  auto follower = std::make_shared<Follower>(*loop, options, writeOut);
  // A closed standard output shows as an error on its descriptor even while idle.
  bus::Source outputGone;
  if (options.command == Command::kStream) {
    outputGone = loop->watch(STDOUT_FILENO, 0, [&loop = *loop](std::uint32_t events) {
      if (events & (EPOLLERR | EPOLLHUP)) loop.exit(0);
    });
  }
  std::weak_ptr<Follower> weak = follower;
  bus::Loop& l = *loop;
  const auto finish = [&l](int status) { l.exit(status); };
  // "get" prints one line, once its artwork is in.
  auto printed = std::make_shared<bool>(false);
  const auto printWhenComplete = [weak, finish, printed] {
    auto self = weak.lock();
    if (!self || *printed) return;
    const std::string line = self->wholeLine();
    if (self->pendingArtwork() > 0) return;
    *printed = true;
    finish(writeOut(line) ? 0 : 1);
  };
  follower->start([weak, options, finish, printWhenComplete](const std::string& failure) {
    auto self = weak.lock();
    if (!self || options.command == Command::kStream) return;
    if (!failure.empty()) {
      tell(failure);
      finish(1);
      return;
    }
    if (options.command == Command::kGet) {
      self->onChange(printWhenComplete);
      printWhenComplete();
      return;
    }
    const auto player = self->currentBusName();
    if (!player) {
      tell("there is no player to send to");
      finish(1);
      return;
    }
    const std::string error = self->bus()->callAndWait(
        *player, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
        std::string(methodOf(options.transport)), kSendTimeout);
    if (!error.empty()) tell("the player did not take the command: " + error);
    finish(error.empty() ? 0 : 1);
  });
  const int status = loop->run();
  outputGone = bus::Source();
  follower.reset();
  return status < 0 ? 1 : status;
}

}  // namespace

}  // namespace tunelark::adapter

// argv holds the command and its options, without the program or framework folder.
extern "C" __attribute__((visibility("default"))) int tunelark_adapter_run(int argc,
                                                                           const char** argv) {
  using namespace tunelark::adapter;
  std::vector<std::string_view> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  std::string why;
  const auto options = parseOptions(args, why);
  if (!options) {
    tell(why);
    return 1;
  }
  // A closed standard output must end the stream, not the process by signal.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int status = 1;
  try {
    status = run(*options);
  } catch (const std::exception& e) {
    tell(std::string("the adapter failed: ") + e.what());
  }
  std::signal(SIGPIPE, previous);
  return status;
}
