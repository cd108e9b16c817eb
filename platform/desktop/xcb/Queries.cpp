/*
 * Answers the desktop questions with X requests split into an asking half, which only sends, and a
 * taking half, which waits. Sending a whole group before the first wait keeps the number of round
 * trips low, even for a long window list. Positions are read in root coordinates and then shifted
 * so that the main display's top-left corner is the origin, for windows and displays alike. A
 * window may vanish between two requests, so a missing reply is an ordinary case, while a broken
 * connection voids the whole window or display list.
 */
#include "platform/desktop/xcb/Queries.hpp"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <span>
#include <string>

namespace tunelark::platform::xcb {

namespace {

using PropertyReply = Reply<xcb_get_property_reply_t>;

// Only sends the request. `longs` limits the answer in units of four bytes, so 256 allows up to
// 1024 bytes and a longer property is cut there. If the property has a type other than `type`, the
// reply carries no value.
xcb_get_property_cookie_t askProperty(const Connection& x, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type, std::uint32_t longs) {
  return xcb_get_property(x.get(), 0, window, name, type, 0, longs);
}

PropertyReply takeProperty(const Connection& x, xcb_get_property_cookie_t cookie) {
  return take(x.get(), xcb_get_property_reply, cookie);
}

// The 32-bit values of a property of format 32; empty when absent or of another form.
std::span<const std::uint32_t> values32(const PropertyReply& reply) {
  if (!reply || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes, hence the division. The span points into the reply, which must outlive
  // it.
  return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()) / 4)};
}

// Returns a copy, so unlike values32() it can be used on a temporary reply.
std::optional<std::uint32_t> first32(const PropertyReply& reply) {
  const auto values = values32(reply);
  if (values.empty()) return std::nullopt;
  return values.front();
}

bool holds(std::span<const std::uint32_t> values, xcb_atom_t atom) {
  // An atom that could not be interned is XCB_ATOM_NONE and must match nothing, not even a zero in
  // the list.
  return atom != XCB_ATOM_NONE && std::find(values.begin(), values.end(), atom) != values.end();
}

// The process id of a window's client: X-Resource first, then _NET_WM_PID.
struct PidRequest {
  std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
  xcb_get_property_cookie_t wmPid{};

  static PidRequest ask(const Connection& x, xcb_window_t window) {
    PidRequest request;
    if (x.hasClientIds()) {
      const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      request.clientIds = xcb_res_query_client_ids(x.get(), 1, &spec);
    }
    // Sent even when X-Resource was asked, because that answer may lack a process id and asking
    // later would cost another round trip.
    request.wmPid = askProperty(x, window, x.atoms().wmPid, XCB_ATOM_CARDINAL, 1);
    return request;
  }

  std::optional<std::int32_t> take(const Connection& x) const {
    std::optional<std::int32_t> pid;
    if (clientIds) {
      // The member take() hides the free function of that name, hence the namespace.
      auto reply = xcb::take(x.get(), xcb_res_query_client_ids_reply, *clientIds);
      if (reply) {
        for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
             xcb_res_client_id_value_next(&ids)) {
          // An entry counts only if it is marked as a process id and really carries a value word;
          // the first such entry wins.
          if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
              xcb_res_client_id_value_value_length(ids.data) >= 1) {
            pid = static_cast<std::int32_t>(*xcb_res_client_id_value_value(ids.data));
            break;
          }
        }
      }
    }
    // Read even when the id is already known, so that the reply does not stay behind in XCB.
    const auto fromProperty = first32(takeProperty(x, wmPid));
    // The property is only the fallback: with 4120 from X-Resource and 7 here the result is 4120.
    // A property value of 0 counts as no id.
    if (!pid && fromProperty && *fromProperty != 0) pid = static_cast<std::int32_t>(*fromProperty);
    return pid;
  }
};

struct Monitor {
  // The atom that names the monitor, or the root window's id when there is no monitor list.
  std::uint32_t id = 0;
  Rect bounds;
  bool primary = false;
};

// The active monitors in server order, or the root window as the one monitor without
// RandR 1.5; none when the list cannot be read.
std::optional<std::vector<Monitor>> monitors(const Connection& x) {
  std::vector<Monitor> result;
  if (!x.hasMonitors()) {
    const auto& screen = x.screen();
    result.push_back({screen.root,
                      {0, 0, double(screen.width_in_pixels), double(screen.height_in_pixels)},
                      true});
    return result;
  }
  auto reply =
      take(x.get(), xcb_randr_get_monitors_reply, xcb_randr_get_monitors(x.get(), x.root(), 1));
  // A failed request is kept apart from an empty list: activeDisplays() reports only the first as
  // a failure.
  if (!reply) return std::nullopt;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const auto& m = *it.data;
    result.push_back(
        {m.name, {double(m.x), double(m.y), double(m.width), double(m.height)}, m.primary != 0});
  }
  return result;
}

// Index of the main display: the primary monitor, else the first.
std::size_t mainIndex(const std::vector<Monitor>& list) {
  const auto primary =
      std::find_if(list.begin(), list.end(), [](const Monitor& m) { return m.primary; });
  // Gives 0 for an empty list too, so callers must check for emptiness before indexing with it.
  return primary == list.end() ? 0 : static_cast<std::size_t>(primary - list.begin());
}

// Root position of the main display's top-left corner: the origin of global coordinates.
std::pair<double, double> origin(const std::optional<std::vector<Monitor>>& list) {
  if (!list || list->empty()) return {0, 0};
  const auto& main = (*list)[mainIndex(*list)].bounds;
  return {main.x, main.y};
}

std::int32_t layerOf(const Atoms& atoms, std::span<const std::uint32_t> types,
                     std::span<const std::uint32_t> states) {
  // The order decides when several match, and types come before states: a dock that is also kept
  // above gets the dock layer.
  if (holds(types, atoms.typeDock)) return kLayerDock;
  if (holds(types, atoms.typeNotification)) return kLayerNotification;
  if (holds(types, atoms.typeSplash)) return kLayerSplash;
  if (holds(states, atoms.stateAbove)) return kLayerAbove;
  if (holds(states, atoms.stateBelow)) return kLayerBelow;
  return kLayerNormal;
}

// Holds the cookies of one window's requests, not their answers. takeWindow() must be called once
// for each, or the replies pile up in XCB.
struct WindowRequest {
  xcb_window_t window = 0;
  xcb_get_window_attributes_cookie_t attributes{};
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t position{};
  xcb_get_property_cookie_t type{}, state{}, extents{};
  PidRequest pid;

  static WindowRequest ask(const Connection& x, xcb_window_t window) {
    const auto& atoms = x.atoms();
    WindowRequest r;
    r.window = window;
    r.attributes = xcb_get_window_attributes(x.get(), window);
    r.geometry = xcb_get_geometry(x.get(), window);
    // Translates the window's inner corner to the root. The x and y of the geometry reply would
    // not do, as they are relative to the parent, which may be a window manager's frame.
    r.position = xcb_translate_coordinates(x.get(), window, x.root(), 0, 0);
    r.type = askProperty(x, window, atoms.windowType, XCB_ATOM_ATOM, 32);
    r.state = askProperty(x, window, atoms.state, XCB_ATOM_ATOM, 32);
    r.extents = askProperty(x, window, atoms.frameExtents, XCB_ATOM_CARDINAL, 4);
    r.pid = PidRequest::ask(x, window);
    return r;
  }
};

// Every reply is taken, also for a window that is skipped, so none is left behind.
std::optional<WindowInfo> takeWindow(const Connection& x, const WindowRequest& r,
                                     xcb_window_t active, std::pair<double, double> zero) {
  auto attributes = take(x.get(), xcb_get_window_attributes_reply, r.attributes);
  auto geometry = take(x.get(), xcb_get_geometry_reply, r.geometry);
  auto position = take(x.get(), xcb_translate_coordinates_reply, r.position);
  auto type = takeProperty(x, r.type);
  auto state = takeProperty(x, r.state);
  auto extents = takeProperty(x, r.extents);
  auto pid = r.pid.take(x);
  // No attributes means the window has gone since it was listed. Viewable requires all its
  // ancestors to be mapped as well, so a window inside an unmapped frame is skipped.
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  if (holds(values32(type), x.atoms().typeDesktop)) return std::nullopt;

  WindowInfo info;
  info.ownerPid = pid;
  // Only the active window itself can be told to belong to an application of unknown id.
  if (!pid && r.window == active) info.ownerPid = kUnknownProcess;
  info.layer = layerOf(x.atoms(), values32(type), values32(state));
  if (geometry && position) {
    const auto frame = values32(extents);  // left, right, top, bottom
    // Anything but exactly four values counts as no frame at all.
    const double left = frame.size() == 4 ? frame[0] : 0;
    const double right = frame.size() == 4 ? frame[1] : 0;
    const double top = frame.size() == 4 ? frame[2] : 0;
    const double bottom = frame.size() == 4 ? frame[3] : 0;
    const double border = geometry->border_width;
    // Grows the inner area by border and frame. With the inside at 110,140, size 800x600, border
    // 1, frame 4, 4, 24, 4 and the origin at 0,0, the result is at 105,115 with size 810x630.
    info.bounds = Rect{
        position->dst_x - border - left - zero.first, position->dst_y - border - top - zero.second,
        geometry->width + 2 * border + left + right, geometry->height + 2 * border + top + bottom};
  }
  return info;
}

}  // namespace

xcb_window_t activeWindow(const Connection& x) {
  const auto& atoms = x.atoms();
  // These two go out together; the third request below has to wait, because it is addressed to the
  // window the first one names.
  auto checkCookie = askProperty(x, x.root(), atoms.supportingWmCheck, XCB_ATOM_WINDOW, 1);
  auto activeCookie = askProperty(x, x.root(), atoms.activeWindow, XCB_ATOM_WINDOW, 1);
  const auto check = first32(takeProperty(x, checkCookie));
  const auto active = first32(takeProperty(x, activeCookie));
  if (!check || *check == 0 || !active || *active == 0) return 0;
  // A window manager that has gone leaves its properties on the root window behind; its
  // check window then no longer names itself.
  const auto self =
      first32(takeProperty(x, askProperty(x, *check, atoms.supportingWmCheck, XCB_ATOM_WINDOW, 1)));
  if (!self || *self != *check) return 0;
  return *active;
}

std::optional<FrontApplication> frontmostApplication(const Connection& x) {
  const xcb_window_t active = activeWindow(x);
  if (active == 0) return std::nullopt;
  auto attributesCookie = xcb_get_window_attributes(x.get(), active);
  auto pidRequest = PidRequest::ask(x, active);
  auto classCookie = askProperty(x, active, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
  auto attributes = take(x.get(), xcb_get_window_attributes_reply, attributesCookie);
  auto pid = pidRequest.take(x);
  auto windowClass = takeProperty(x, classCookie);
  // Checked only after the other replies have been taken, so none is left over.
  if (!attributes) return std::nullopt;  // the active window is gone

  FrontApplication front;
  // An existing active window still gives an answer when its process id cannot be found.
  front.processIdentifier = pid.value_or(kUnknownProcess);
  if (windowClass && windowClass->format == 8) {
    // WM_CLASS holds the instance name and the class name, each ended by a NUL.
    const std::string text(
        static_cast<const char*>(xcb_get_property_value(windowClass.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(windowClass.get())));
    const auto end = text.find('\0');
    if (end != std::string::npos) {
      // For "term\0Term\0" the first NUL is at 4, the rest is "Term\0", and cutting at its NUL
      // leaves "Term". Without a first NUL, or with an empty class, the identifier is not set.
      std::string name = text.substr(end + 1);
      name = name.substr(0, name.find('\0'));
      if (!name.empty()) front.identifier = std::move(name);
    }
  }
  return front;
}

std::optional<std::vector<WindowInfo>> onScreenWindows(const Connection& x) {
  // Sent before the monitor and active window queries, so this reply can arrive while they wait.
  auto stackingCookie =
      askProperty(x, x.root(), x.atoms().clientListStacking, XCB_ATOM_WINDOW, 1u << 16);
  const auto displays = monitors(x);
  const xcb_window_t active = activeWindow(x);
  auto stacking = takeProperty(x, stackingCookie);
  // An absent property has another type and gives none, whereas a list that is present but empty
  // gives an empty result.
  if (!stacking || stacking->type != XCB_ATOM_WINDOW || x.broken()) return std::nullopt;

  // The stacking list runs bottom to top; the answer runs front to back.
  const auto windows = values32(stacking);
  std::vector<WindowRequest> requests;
  requests.reserve(windows.size());
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // The requests for all windows are sent before the first reply is taken, so the waiting does
    // not grow by a round trip per window.
    requests.push_back(WindowRequest::ask(x, *it));
  }
  std::vector<WindowInfo> result;
  const auto zero = origin(displays);
  for (const auto& request : requests) {
    if (auto info = takeWindow(x, request, active, zero)) result.push_back(*info);
  }
  // After a break, missing replies look like windows that have gone, so the shortened list must
  // not be passed on.
  if (x.broken()) return std::nullopt;
  return result;
}

DisplayList activeDisplays(const Connection& x, std::size_t room) {
  const auto list = monitors(x);
  if (!list || x.broken()) return {kDisplayListFailed, {}};
  const auto zero = origin(list);
  // Chosen from the full list before `room` cuts it, so the origin and the main display do not
  // depend on `room`.
  const std::size_t main = list->empty() ? 0 : mainIndex(*list);
  DisplayList result;
  for (std::size_t i = 0; i < list->size() && i < room; ++i) {
    // Displays left of or above the main one get negative positions: with the main display at x
    // 1920, a monitor at root x 0 is reported at -1920.
    const auto& m = (*list)[i];
    result.displays.push_back(
        {m.id,
         {m.bounds.x - zero.first, m.bounds.y - zero.second, m.bounds.width, m.bounds.height},
         i == main});
  }
  return result;
}

}  // namespace tunelark::platform::xcb
