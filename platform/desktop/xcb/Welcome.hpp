// Asks an X server whether it would take this client, before XCB connects: XCB writes a
// refusing server's reason ("Authorization required, ...") to standard error itself, which
// is no place for another program's text. Such a refusal happens after a Shell restart, when
// $XAUTHORITY still names the old Xwayland cookie.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <string>

namespace tunelark::platform::xcb {

// The cookie XCB would send for a display, kept so that the connection sends the one asked
// with. Empty name and data: none.
struct Cookie {
  std::string name;
  std::string data;
};

enum class Welcome {
  accepted,  // the server took the cookie; connect with it
  refused,   // the server refused it, or did not answer within the limit; `why` says which
  unknown,   // not asked (not a local display, or a cookie kind not asked with): let XCB try
};

// Opens a connection of its own to the local server of `display` ($DISPLAY when empty), sends
// the connection setup with the cookie $XAUTHORITY holds for it and reads the answer's status,
// waiting at most `limit`; then closes it. Any thread.
Welcome askServer(const std::string& display, std::chrono::milliseconds limit, Cookie& cookie,
                  std::string& why);

}  // namespace tunelark::platform::xcb
