// Who the parent is on the desktop: the process that watches, known by its process id, or,
// inside a Flatpak sandbox (where every desktop tells host process ids the sandbox never
// sees), by the sandbox's application id, which is also the id its windows carry.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/desktop/Desktop.hpp"

namespace tunelark {

// Whether two application ids name the same application: equal ignoring ASCII case, with a
// trailing ".desktop" on either side ignored. Empty ids name nothing.
bool sameApplication(std::string_view a, std::string_view b);

// Whether `front` is the parent: never when no parent is watched (`pid` 0); inside a sandbox
// (`sandboxApplication` not empty) when one of the application's ids is the sandbox's, and
// the process id is not looked at (a sandbox's small pids match host pids by accident);
// otherwise when its process id is `pid`.
bool isParent(const platform::FrontApplication& front, std::int32_t pid,
              std::string_view sandboxApplication);

}  // namespace tunelark
