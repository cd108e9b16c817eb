/*
 * Makes tagged songs and runs two kinds of player as child processes, each handed out only when it
 * is ready, or else as null with the reason in `why`. Mpv is watched from outside, through the
 * session bus. TestPlayer talks over its pipes: commands go in, and the lines that come out are
 * collected in seen_, so a line read while waiting for something else is still found later.
 */
#include "support/Players.hpp"

#include <signal.h>

#include <algorithm>
#include <thread>

namespace tunelark::test {

using namespace std::chrono_literals;

std::optional<std::filesystem::path> makeSong(const std::filesystem::path& folder,
                                              const std::string& name, const Tags& tags,
                                              int seconds, std::string& why) {
  const auto path = folder / (name + ".ogg");
  // --comment sets the first tag in place of SoX's default comment and --add-comment appends the
  // others. The .ogg ending of the path selects the format.
  const auto made =
      runToEnd({"sox", "-n", "-r", "44100", "-c", "1", "--comment", "TITLE=" + tags.title,
                "--add-comment", "ARTIST=" + tags.artist, "--add-comment", "ALBUM=" + tags.album,
                path.string(), "synth", std::to_string(seconds), "sine", "440"});
  if (made.status != 0 || !std::filesystem::exists(path)) {
    why = "sox cannot make a song: " + made.err;
    return std::nullopt;
  }
  return path;
}

std::unique_ptr<Mpv> Mpv::start(const SessionBus& bus, const std::filesystem::path& song,
                                std::string& why) {
  std::unique_ptr<Mpv> mpv(new Mpv());
  // Taken before mpv starts, or the new mpv could find its own name in the list and be taken for a
  // second one.
  const auto before = bus.players();
  try {
    mpv->child_ = std::make_unique<Child>(
        std::vector<std::string>{"mpv", "--no-config", "--load-scripts=no",
                                 "--script=" + kMpvMprisPlugin.string(), "--no-video", "--ao=null",
                                 "--really-quiet", "--loop-file=inf", "--input-terminal=no",
                                 song.string()},
        bus.environment());
  } catch (const std::exception& e) {
    why = std::string("cannot start mpv: ") + e.what();
    return nullptr;
  }
  const std::string own = "mpv.instance" + std::to_string(mpv->child_->pid());
  // With no other mpv on the bus the name is "mpv"; next to one, process 4242 is expected as
  // "mpv.instance4242".
  const bool first = std::find(before.begin(), before.end(), "mpv") == before.end();
  mpv->identity_ = first ? "mpv" : own;
  if (!bus.waitForPlayer(mpv->identity_, 8s)) {
    why = "mpv did not show up on the session bus as " + mpv->identity_ + ": " +
          mpv->child_->drainErr();
    return nullptr;
  }
  // mpv names the song after its file until it has read the tags; tests expect the tags. A
  // song without a title tag keeps the file name, so this only waits, it never fails.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline) {
    // For tone.ogg with the title "First" the answer changes from "tone.ogg" to "First", which
    // ends the loop. A title that contains the file name costs the full 3 s.
    const auto title = bus.playerctl({"-p", mpv->identity_, "metadata", "xesam:title"});
    if (title.status == 0 && !title.out.empty() &&
        title.out.find(song.filename().string()) == std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return mpv;
}

void Mpv::quit() {
  child_->signal(SIGTERM);
  child_->wait(5s);
}

std::unique_ptr<TestPlayer> TestPlayer::start(const SessionBus& bus, const std::string& identity,
                                              std::string& why) {
  std::unique_ptr<TestPlayer> player(new TestPlayer());
  player->identity_ = identity;
  try {
    player->child_ = std::make_unique<Child>(
        std::vector<std::string>{kTestPlayer.string(), identity}, bus.environment());
  } catch (const std::exception& e) {
    why = std::string("cannot start the test player: ") + e.what();
    return nullptr;
  }
  if (!player->waitFor("ready", 5s)) {
    why = "the test player did not start: " + player->child_->drainErr();
    return nullptr;
  }
  return player;
}

// Looks through the recorded lines before the clock, so a line already seen is found even with a
// limit of zero. Matches stay in seen_ and will match again.
bool TestPlayer::waitFor(const std::string& line, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::find(seen_.begin(), seen_.end(), line) != seen_.end()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto lines = child_->readLines(1, left);
    if (lines.empty()) return false;
    seen_.push_back(lines[0]);
  }
}

// The player answers with "done" and the first field, so "word", tab, "x" waits for "done word".
// An older answer to the same word must be removed first, or it would end the wait before this
// command was applied.
bool TestPlayer::command(const std::string& line) {
  child_->write(line + "\n");
  const std::string word = line.substr(0, line.find('\t'));
  // No "done" is awaited for quit: the end of the process within 5 s is the answer.
  if (word == "quit") return child_->wait(5s).has_value();
  // Each command is answered in order, so the latest answer is this one's.
  seen_.erase(std::remove(seen_.begin(), seen_.end(), "done " + word), seen_.end());
  return waitFor("done " + word, 5s);
}

// Calls are remembered, not counted: a second wait for the same method succeeds at once without a
// second call.
bool TestPlayer::waitForCall(const std::string& method, std::chrono::milliseconds limit) {
  return waitFor("called " + method, limit);
}

void TestPlayer::quit() {
  command("quit");
}

}  // namespace tunelark::test
