/*
 * Decides whether the application in front is the watching parent, by process id or by application
 * id. isParent() picks one of the two and never falls back to the other; ids go through
 * sameApplication(), which normalises both sides first.
 */
#include "watch/Parent.hpp"

namespace tunelark {

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

std::string_view withoutSuffix(std::string_view id) {
  // The strict comparison leaves a bare ".desktop" whole instead of making it empty.
  if (id.size() > kDesktopSuffix.size() && id.ends_with(kDesktopSuffix)) {
    id.remove_suffix(kDesktopSuffix.size());
  }
  return id;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool matches(const std::optional<std::string>& id, std::string_view application) {
  return id && sameApplication(*id, application);
}

}  // namespace

bool sameApplication(std::string_view a, std::string_view b) {
  a = withoutSuffix(a);
  b = withoutSuffix(b);
  // Equal sizes make one emptiness check enough for both.
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isParent(const platform::FrontApplication& front, std::int32_t pid,
              std::string_view sandboxApplication) {
  if (pid == 0) return false;
  if (!sandboxApplication.empty()) {
    return matches(front.identifier, sandboxApplication) ||
           matches(front.applicationId, sandboxApplication);
  }
  return front.processIdentifier == pid;
}

}  // namespace tunelark
