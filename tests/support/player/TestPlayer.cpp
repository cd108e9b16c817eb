// tl-test-player NAME: an MPRIS player on the session bus under
// org.mpris.MediaPlayer2.NAME whose every property the test sets through standard input.
// It prints "ready" once the name is owned, and "called METHOD" for each method call.
//
// Commands, one a line, fields separated by tabs:
//   status Playing|Paused|Stopped          sets PlaybackStatus and signals it
//   rate R                                 sets Rate and signals it
//   meta KEY=VALUE...                      replaces Metadata (title, artist (repeatable),
//                                          album, length, art) and signals it
//   position MICROS                        sets Position silently, as playback does
//   seek MICROS                            sets Position and emits Seeked
//   own NAME                               also owns org.mpris.MediaPlayer2.NAME
//   disown NAME                            gives that name up
//   quit                                   leaves
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/Fields.hpp"

namespace {

// State behind the bus properties. The getters read it at the moment of a request, and command()
// and onMethod() change it. Everything runs on the one event loop thread, so no lock is needed. A
// negative length means that Metadata carries no length, while 0 is sent as a real value.
struct Player {
  sd_bus* bus = nullptr;
  sd_event* event = nullptr;
  std::string status = "Stopped";
  double rate = 1.0;
  std::int64_t position = 0;
  std::string title, album, art;
  std::vector<std::string> artists;
  std::int64_t length = -1;
  // Bytes read from standard input that do not yet form a complete line.
  std::string input;
};

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Flushes each line, because standard output to a pipe is fully buffered and a test waiting for
// the line would otherwise see nothing.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Sends PropertiesChanged for one property. sd-bus fetches the value by calling the getter in the
// table, so the field must be set before this call. The null ends the variable argument list.
void changed(Player& p, const char* property) {
  sd_bus_emit_properties_changed(p.bus, kPath, kPlayerInterface, property, nullptr);
}

void setStatus(Player& p, const std::string& status) {
  p.status = status;
  changed(p, "PlaybackStatus");
}

int getStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
              sd_bus_error*) {
  return sd_bus_message_append(reply, "s", static_cast<Player*>(userdata)->status.c_str());
}

int getRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
            sd_bus_error*) {
  return sd_bus_message_append(reply, "d", static_cast<Player*>(userdata)->rate);
}

int getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "x", static_cast<Player*>(userdata)->position);
}

// Serves every capability flag in both tables. sd-bus takes a "b" value as an int, hence 1.
int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
            sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

int getIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "tunelark test player");
}

// Builds an a{sv} dictionary, leaving out fields that are empty or unset. The track id is a
// constant, so it stays the same when a meta command switches to another title.
int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                void* userdata, sd_bus_error*) {
  auto& p = *static_cast<Player*>(userdata);
  sd_bus_message_open_container(reply, 'a', "{sv}");
  sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", "/org/tunelark/track/1");
  if (!p.title.empty()) sd_bus_message_append(reply, "{sv}", "xesam:title", "s", p.title.c_str());
  if (!p.album.empty()) sd_bus_message_append(reply, "{sv}", "xesam:album", "s", p.album.c_str());
  if (!p.art.empty()) sd_bus_message_append(reply, "{sv}", "mpris:artUrl", "s", p.art.c_str());
  if (p.length >= 0) sd_bus_message_append(reply, "{sv}", "mpris:length", "x", p.length);
  if (!p.artists.empty()) {
    // The artist value is a string array of variable length, so its entry is built by hand:
    // dictionary entry, variant, array. The three closes undo these in reverse order, and the last
    // close of the method ends the outer dictionary.
    sd_bus_message_open_container(reply, 'e', "sv");
    sd_bus_message_append(reply, "s", "xesam:artist");
    sd_bus_message_open_container(reply, 'v', "as");
    sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& a : p.artists) sd_bus_message_append(reply, "s", a.c_str());
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
  }
  return sd_bus_message_close_container(reply);
}

// Handles the methods without arguments in both tables. Each call is printed first, then the
// playback methods change the status, so the change signal is queued before the reply. Next,
// Previous, Raise and Quit are only printed and answered; Quit does not end this process.
int onMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& p = *static_cast<Player*>(userdata);
  const std::string member = sd_bus_message_get_member(m);
  say("called " + member);
  if (member == "Play") setStatus(p, "Playing");
  if (member == "Pause") setStatus(p, "Paused");
  if (member == "Stop") setStatus(p, "Stopped");
  // Anything but Playing turns into Playing, so Stopped starts as Paused does.
  if (member == "PlayPause") setStatus(p, p.status == "Playing" ? "Paused" : "Playing");
  return sd_bus_reply_method_return(m, nullptr);
}

// Prints the call without its offset and leaves the position alone; a test that wants movement
// sends the seek command.
int onSeek(sd_bus_message* m, void*, sd_bus_error*) {
  say("called Seek");
  return sd_bus_reply_method_return(m, nullptr);
}

// Offset 0 in the property entries hands the getters the Player pointer given at registration,
// unshifted. sd-bus keeps referring to the table, so it has to live as long as the bus does.
const sd_bus_vtable kRootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Identity", "s", getIdentity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanQuit", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Raise", "", "", onMethod, 0),
    SD_BUS_METHOD("Quit", "", "", onMethod, 0),
    SD_BUS_VTABLE_END};

// EMITS_CHANGE marks the properties that changed() announces. Position carries no such flag, since
// MPRIS clients are expected to work out its progress themselves and learn of jumps from Seeked.
const sd_bus_vtable kPlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", getStatus, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Rate", "d", getRate, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getMetadata, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Position", "x", getPosition, 0, 0),
    SD_BUS_PROPERTY("CanControl", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPlay", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoNext", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoPrevious", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Play", "", "", onMethod, 0),
    SD_BUS_METHOD("Pause", "", "", onMethod, 0),
    SD_BUS_METHOD("PlayPause", "", "", onMethod, 0),
    SD_BUS_METHOD("Stop", "", "", onMethod, 0),
    SD_BUS_METHOD("Next", "", "", onMethod, 0),
    SD_BUS_METHOD("Previous", "", "", onMethod, 0),
    SD_BUS_METHOD("Seek", "x", "", onSeek, 0),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_VTABLE_END};

// Carries out one input line and answers with "done WORD", which lets a test wait until the change
// has been made. A refused own or disown answers "failed WORD" instead, and quit answers nothing.
// onInput() passes no empty lines.
void command(Player& p, const std::string& line) {
  const auto split = tunelark::splitFields(line, "\t");
  const std::vector<std::string> parts(split.begin(), split.end());
  const std::string& word = parts[0];
  // A missing argument becomes an empty string, which the number commands read as 0.
  const std::string arg = parts.size() > 1 ? parts[1] : "";
  if (word == "status") {
    setStatus(p, arg);
  } else if (word == "rate") {
    p.rate = std::strtod(arg.c_str(), nullptr);
    changed(p, "Rate");
  } else if (word == "position") {
    p.position = std::strtoll(arg.c_str(), nullptr, 10);
  } else if (word == "seek") {
    p.position = std::strtoll(arg.c_str(), nullptr, 10);
    // The position is stored first, so a client that reads it on receiving Seeked gets the same
    // value.
    sd_bus_emit_signal(p.bus, kPath, kPlayerInterface, "Seeked", "x", p.position);
  } else if (word == "meta") {
    // Clears every field first, so a key left out of the command vanishes from Metadata instead of
    // keeping its old value.
    p.title.clear();
    p.album.clear();
    p.art.clear();
    p.artists.clear();
    p.length = -1;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // Splits at the first equals sign, so title=a=b gives the value a=b. A field without one is
      // all key, with an empty value.
      const auto eq = parts[i].find('=');
      const std::string key = parts[i].substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : parts[i].substr(eq + 1);
      if (key == "title") p.title = value;
      if (key == "album") p.album = value;
      if (key == "art") p.art = value;
      // Repeats add up in the order given: artist=A and artist=B give two artists.
      if (key == "artist") p.artists.push_back(value);
      if (key == "length") p.length = std::strtoll(value.c_str(), nullptr, 10);
    }
    changed(p, "Metadata");
  } else if (word == "own" || word == "disown") {
    const std::string name = std::string("org.mpris.MediaPlayer2.") + arg;
    // With flags 0 the request does not queue for a name that another connection holds; it fails,
    // and the test is told so.
    const int r = word == "own" ? sd_bus_request_name(p.bus, name.c_str(), 0)
                                : sd_bus_release_name(p.bus, name.c_str());
    if (r < 0) {
      say("failed " + word);
      return;
    }
  } else if (word == "quit") {
    sd_event_exit(p.event, 0);
    return;
  }
  say("done " + word);
}

// Gathers input until a line is complete, since one read may bring part of a line or several. If
// "stat" arrives first, it stays in p.input until the rest and a line feed follow.
int onInput(sd_event_source*, int fd, std::uint32_t, void* userdata) {
  auto& p = *static_cast<Player*>(userdata);
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  // End of input leaves the loop as quit does, so the player does not outlive a test that closes
  // the pipe.
  if (n <= 0) {
    sd_event_exit(p.event, 0);
    return 0;
  }
  p.input.append(chunk, static_cast<std::size_t>(n));
  std::size_t at;
  while ((at = p.input.find('\n')) != std::string::npos) {
    const std::string line = p.input.substr(0, at);
    // The line is removed before it runs, leaving only unread text in the buffer. Lines that
    // follow a quit in the same chunk still run, because sd_event_exit() only asks the loop to
    // stop.
    p.input.erase(0, at + 1);
    if (!line.empty()) command(p, line);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tl-test-player NAME\n");
    return 2;
  }
  // Both tables and the input handler hold the address of this object, so it must stay in place
  // until the loop has ended.
  Player p;
  const std::string name = std::string("org.mpris.MediaPlayer2.") + argv[1];
  if (sd_event_default(&p.event) < 0 || sd_bus_open_user(&p.bus) < 0) {
    std::fprintf(stderr, "tl-test-player: no session bus\n");
    return 1;
  }
  // The objects are registered before the name is requested, so a client that sees the name appear
  // finds the interfaces already there.
  sd_bus_add_object_vtable(p.bus, nullptr, kPath, "org.mpris.MediaPlayer2", kRootTable, &p);
  sd_bus_add_object_vtable(p.bus, nullptr, kPath, kPlayerInterface, kPlayerTable, &p);
  if (sd_bus_request_name(p.bus, name.c_str(), 0) < 0) {
    std::fprintf(stderr, "tl-test-player: cannot own %s\n", name.c_str());
    return 1;
  }
  // Puts bus traffic on the same loop as standard input, so method calls and commands take turns.
  sd_bus_attach_event(p.bus, p.event, 0);
  sd_event_add_io(p.event, nullptr, STDIN_FILENO, EPOLLIN, onInput, &p);
  // Printed last, when the name is held and input is being watched, so a test may send commands as
  // soon as it reads this.
  say("ready");
  sd_event_loop(p.event);
  // Flushing first pushes out signals and replies still queued when the loop ended.
  sd_bus_flush_close_unref(p.bus);
  sd_event_unref(p.event);
  return 0;
}
