/*
 * Turns the JSON text of a report into a KWinReport and prepares the script text that sends such
 * reports. Geometry is required: a rectangle that is missing or malformed refuses the whole
 * report. A process id, name or full-screen flag that cannot be used just keeps its default. When
 * a report is refused, KWinDesktop stays with the one it had.
 */
#include "platform/desktop/kwin/KWinReport.hpp"

#include <cmath>

#include "platform/desktop/kwin/ReportScript.hpp"
#include "platform/text/Json.hpp"

namespace tunelark::platform::kwin {

namespace {

// All four members must be finite numbers. A null `value`, which is what a missing member gives,
// yields none, so callers pass lookups straight in.
std::optional<Rect> readRect(const JsonValue* value) {
  if (value == nullptr || value->object() == nullptr) return std::nullopt;
  const auto& object = *value->object();
  double parts[4] = {};
  const char* names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const auto* part = member(object, names[i]);
    const auto number = part ? part->number() : std::nullopt;
    if (!number || !std::isfinite(*number)) return std::nullopt;
    parts[i] = *number;
  }
  return Rect{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

std::optional<KWinReport> parseReport(std::string_view json) {
  const auto document = parseJson(json);
  if (!document || document->object() == nullptr) return std::nullopt;
  const auto& root = *document->object();
  KWinReport report;
  const auto* outputs = member(root, "outputs");
  if (outputs == nullptr || outputs->object() == nullptr) return std::nullopt;
  for (const auto& [name, value] : *outputs->object()) {
    const auto rect = readRect(&value);
    if (!rect) return std::nullopt;
    report.outputs.push_back(*rect);
  }
  const auto* active = member(root, "active");
  if (active == nullptr) return std::nullopt;
  // An explicit null is a valid report without an active window; a missing member was refused
  // above.
  if (active->isNull()) return report;
  if (active->object() == nullptr) return std::nullopt;
  const auto& window = *active->object();
  KWinWindow into;
  const auto frame = readRect(member(window, "frame"));
  if (!frame) return std::nullopt;
  into.frame = *frame;
  if (const auto* pid = member(window, "pid"); pid && pid->number()) {
    const double value = *pid->number();
    // Checked before the cast, because converting a double that does not fit is undefined. 0 or
    // 3000000000 leaves pid at 0; 812.9 becomes 812.
    if (value >= 1 && value <= 2147483647.0) into.pid = std::int32_t(value);
  }
  if (const auto* cls = member(window, "resourceClass"); cls && cls->text()) {
    into.resourceClass = *cls->text();
  }
  if (const auto* file = member(window, "desktopFileName"); file && file->text()) {
    into.desktopFileName = *file->text();
  }
  if (const auto* full = member(window, "fullScreen"); full && full->boolean()) {
    into.fullScreen = *full->boolean();
  }
  report.active = std::move(into);
  return report;
}

std::string reportScript(const std::string& service) {
  std::string text(kReportScript);
  const std::string marker = "@TUNELARK_SERVICE@";
  const auto at = text.find(marker);
  // Only the first marker is replaced; a text without one is returned unchanged.
  if (at != std::string::npos) text.replace(at, marker.size(), service);
  return text;
}

}  // namespace tunelark::platform::kwin
