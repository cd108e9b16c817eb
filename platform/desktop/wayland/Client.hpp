// One connection to a Wayland compositor that shares its toplevels through the wlroots
// foreign-toplevel protocol, with the outputs placed by xdg-output. The connection keeps a
// model of both, brought up to date by the compositor's events.
//
// Not thread-safe: the owner serialises every call (and so every listener, which only runs
// inside roundtrip() and readEvents()).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;

namespace tunelark::platform::wayland {

struct Output {
  std::uint32_t id = 0;  // the registry name, unique for the connection
  std::string name;      // as xdg-output names it ("HEADLESS-1"), when it says
  // Logical position and size in the compositor's layout.
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool placed = false;  // the logical position and size have arrived
};

struct Toplevel {
  std::string appId;
  std::string title;
  bool activated = false;
  bool fullScreen = false;
  bool minimized = false;
  std::vector<std::uint32_t> outputs;  // ids of the outputs it entered
};

class Client {
 public:
  // Connects to `display` ($WAYLAND_DISPLAY when empty) and waits for the globals and the
  // first state of every toplevel and output. Null when no compositor answers or it offers
  // no foreign-toplevel manager of version 2 or later; `why` then says which.
  static std::unique_ptr<Client> open(const std::string& display, std::string& why);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const;
  // True once the connection failed or a roundtrip went unanswered; it stays so.
  bool broken() const;
  // The compositor's process id, from the socket's peer credentials; 0 when unknown.
  pid_t compositorPid() const;

  // Waits until the compositor has answered everything sent so far, handling its events.
  // False when the connection broke or no answer came within 2 s (the connection then
  // counts as broken for good).
  bool roundtrip();
  // Reads and handles what the compositor sent, without blocking. True when the toplevels
  // or outputs changed since the last call.
  bool readEvents();

  // The outputs in the order the compositor announced them.
  std::vector<Output> outputs() const;
  // The toplevels whose first state arrived, in the order they were announced.
  std::vector<Toplevel> toplevels() const;

  struct State;

 private:
  Client() = default;
  std::unique_ptr<State> state_;
};

}  // namespace tunelark::platform::wayland
