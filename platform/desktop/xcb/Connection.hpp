// One connection to an X server through XCB, with the atoms and extensions the desktop
// queries need. XCB (never Xlib): a server that goes away marks the connection broken and
// never ends the process.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tunelark::platform::xcb {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// A reply (or event) owned by the caller; XCB allocates them with malloc.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for the reply of `cookie`. An X error frees its error and gives null, so no error
// is left in the event queue.
template <class T, class Cookie>
Reply<T> take(xcb_connection_t* connection,
              T* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(replyOf(connection, cookie, &error));
  std::free(error);
  return reply;
}

struct Atoms {
  xcb_atom_t activeWindow = XCB_ATOM_NONE;
  xcb_atom_t clientListStacking = XCB_ATOM_NONE;
  xcb_atom_t supportingWmCheck = XCB_ATOM_NONE;
  xcb_atom_t wmPid = XCB_ATOM_NONE;
  xcb_atom_t windowType = XCB_ATOM_NONE;
  xcb_atom_t typeDesktop = XCB_ATOM_NONE;
  xcb_atom_t typeDock = XCB_ATOM_NONE;
  xcb_atom_t typeNotification = XCB_ATOM_NONE;
  xcb_atom_t typeSplash = XCB_ATOM_NONE;
  xcb_atom_t state = XCB_ATOM_NONE;
  xcb_atom_t stateAbove = XCB_ATOM_NONE;
  xcb_atom_t stateBelow = XCB_ATOM_NONE;
  xcb_atom_t frameExtents = XCB_ATOM_NONE;
};

// Owns an xcb_connection_t; disconnects when dropped. Not shared between threads without
// the owner's lock.
class Connection {
 public:
  // Connects to `display` ($DISPLAY when empty). Gives null when no connection can be
  // made; `why` then holds the reason. A local server is asked first whether it takes the
  // cookie (Welcome.hpp), waiting at most a second: one that refuses or stays silent gives
  // null, and nothing reaches standard error.
  static std::shared_ptr<Connection> open(const std::string& display, std::string& why);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }
  const xcb_screen_t& screen() const { return *screen_; }
  const Atoms& atoms() const { return atoms_; }
  int fd() const { return xcb_get_file_descriptor(connection_); }
  // True once the server has gone or the stream broke; such a connection stays broken.
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  // The RandR monitor list (1.5) is there.
  bool hasMonitors() const { return hasMonitors_; }
  // The X-Resource client ids (1.2) are there.
  bool hasClientIds() const { return hasClientIds_; }

 private:
  Connection() = default;
  xcb_connection_t* connection_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  Atoms atoms_;
  bool hasMonitors_ = false;
  bool hasClientIds_ = false;
};

// A short text for an xcb_connection_has_error() code.
std::string errorText(int code);

}  // namespace tunelark::platform::xcb
