/*
 * Makes a Connection that is complete when it is handed out: a local server is first asked by hand
 * whether it accepts this client, XCB then connects, and the screen, atoms and extension flags are
 * settled before open() returns. Queries can therefore read those members without asking the
 * server again. A failed step gives null with a text in `why`, and the half-built object
 * disconnects itself as its last pointer goes.
 */
#include "platform/desktop/xcb/Connection.hpp"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/desktop/xcb/Welcome.hpp"

namespace tunelark::platform::xcb {

namespace {

// A server that takes longer to greet a client counts as gone for this attempt.
constexpr std::chrono::milliseconds kWelcomeLimit{1000};

void internAtoms(xcb_connection_t* c, Atoms& atoms) {
  // All the names are requested before any reply is awaited, so the whole table costs about one
  // round trip. An atom whose reply fails keeps XCB_ATOM_NONE.
  const std::array<std::pair<std::string_view, xcb_atom_t*>, 13> names{{
      {"_NET_ACTIVE_WINDOW", &atoms.activeWindow},
      {"_NET_CLIENT_LIST_STACKING", &atoms.clientListStacking},
      {"_NET_SUPPORTING_WM_CHECK", &atoms.supportingWmCheck},
      {"_NET_WM_PID", &atoms.wmPid},
      {"_NET_WM_WINDOW_TYPE", &atoms.windowType},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &atoms.typeDesktop},
      {"_NET_WM_WINDOW_TYPE_DOCK", &atoms.typeDock},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", &atoms.typeNotification},
      {"_NET_WM_WINDOW_TYPE_SPLASH", &atoms.typeSplash},
      {"_NET_WM_STATE", &atoms.state},
      {"_NET_WM_STATE_ABOVE", &atoms.stateAbove},
      {"_NET_WM_STATE_BELOW", &atoms.stateBelow},
      {"_NET_FRAME_EXTENTS", &atoms.frameExtents},
  }};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The 0 makes the server create an atom nobody has used yet, so its number already fits a
    // window manager that starts later.
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].first.size()),
                                 names[i].first.data());
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto reply = take(c, xcb_intern_atom_reply, cookies[i])) *names[i].second = reply->atom;
  }
}

bool monitorsPresent(xcb_connection_t* c) {
  const auto* extension = xcb_get_extension_data(c, &xcb_randr_id);
  if (extension == nullptr || extension->present == 0) return false;
  auto version = take(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
  // The major number decides first: 2.0 passes although its minor is below 5, while 1.4 does not.
  return version && (version->major_version > 1 ||
                     (version->major_version == 1 && version->minor_version >= 5));
}

bool clientIdsPresent(xcb_connection_t* c) {
  const auto* extension = xcb_get_extension_data(c, &xcb_res_id);
  if (extension == nullptr || extension->present == 0) return false;
  auto version = take(c, xcb_res_query_version_reply, xcb_res_query_version(c, 1, 2));
  return version &&
         (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

}  // namespace

std::shared_ptr<Connection> Connection::open(const std::string& display, std::string& why) {
  // Created before anything can fail, so each early return below also closes whatever was opened.
  std::shared_ptr<Connection> result(new Connection());
  int screenNumber = 0;
  const char* name = display.empty() ? nullptr : display.c_str();
  // A server asked first refuses without XCB seeing it, so XCB has no reason to print.
  Cookie cookie;
  switch (askServer(display, kWelcomeLimit, cookie, why)) {
    case Welcome::refused:
      return nullptr;
    case Welcome::accepted: {
      // The very cookie the server took, not a later look-up's.
      xcb_auth_info_t auth{int(cookie.name.size()), cookie.name.data(), int(cookie.data.size()),
                           cookie.data.data()};
      // The auth record is passed even when the cookie is empty, since a null one would make XCB
      // look up a cookie itself.
      result->connection_ = xcb_connect_to_display_with_auth_info(name, &auth, &screenNumber);
      break;
    }
    case Welcome::unknown:
      result->connection_ = xcb_connect(name, &screenNumber);
      break;
  }
  // XCB reports a failed connect through an error state on a non-null connection, not through a
  // null pointer.
  if (result->broken()) {
    why = errorText(xcb_connection_has_error(result->connection_));
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(result->connection_));
  // The number comes from the display name: ":0.1" gives 1, so one step is taken. With a single
  // screen that step leaves rem at 0 and the open fails.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    why = "the display has no such screen";
    return nullptr;
  }
  // Points into the setup data that the connection owns, so it is valid only until xcb_disconnect.
  result->screen_ = screens.data;
  internAtoms(result->connection_, result->atoms_);
  result->hasMonitors_ = monitorsPresent(result->connection_);
  result->hasClientIds_ = clientIdsPresent(result->connection_);
  // The atom and extension steps take a lost connection for missing replies, so a break during
  // them shows up only here.
  if (result->broken()) {
    why = errorText(xcb_connection_has_error(result->connection_));
    return nullptr;
  }
  return result;
}

Connection::~Connection() {
  // Null when open() gave up before XCB was asked to connect.
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::string errorText(int code) {
  switch (code) {
    case 0:
      return "no error";
    case XCB_CONN_ERROR:
      return "the connection to the X server failed or broke";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "the X server lacks a needed extension";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory talking to the X server";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "a request was too long for the X server";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "no usable display name (is DISPLAY set?)";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED:
      return "passing a file descriptor to the X server failed";
    default:
      return "the X connection failed (" + std::to_string(code) + ")";
  }
}

}  // namespace tunelark::platform::xcb
