// Reads the adapter's stream line by line, checks each is valid JSON, and keeps the state
// a consumer would build from it (whole states replace, diffs merge, null removes).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/JsonLine.hpp"
#include "support/Run.hpp"

namespace tunelark::test {

class StreamReader {
 public:
  explicit StreamReader(Child& child) : child_(child) {}

  // The next line, or nothing when none came within `limit`. An invalid line fails the
  // test and gives nothing.
  std::optional<ParsedLine> next(std::chrono::milliseconds limit) {
    const auto lines = child_.readLines(1, limit);
    if (lines.empty()) return std::nullopt;
    raw_.push_back(lines[0]);
    auto parsed = parseLine(lines[0]);
    EXPECT_TRUE(parsed) << "not a JSON line: " << lines[0];
    if (!parsed) return std::nullopt;
    EXPECT_EQ(parsed->type, "data");
    if (!parsed->diff) state_.clear();
    for (const auto& [key, value] : parsed->payload) {
      if (std::holds_alternative<std::nullptr_t>(value)) {
        state_.erase(key);
      } else {
        state_[key] = value;
      }
    }
    return parsed;
  }

  // Reads lines until `wanted` holds for the state after one, within `limit`; gives that
  // line.
  std::optional<ParsedLine> until(const std::function<bool(const adapter::Payload&)>& wanted,
                                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = next(left);
      if (!line) return std::nullopt;
      if (wanted(state_)) return line;
    }
  }

  const adapter::Payload& state() const { return state_; }
  std::string text(const std::string& key) const {
    const auto at = state_.find(key);
    if (at == state_.end()) return "<missing>";
    if (const auto* s = std::get_if<std::string>(&at->second)) return *s;
    return "<not text>";
  }
  std::optional<std::int64_t> number(const std::string& key) const {
    const auto at = state_.find(key);
    if (at == state_.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&at->second)) return *i;
    if (const auto* d = std::get_if<double>(&at->second)) return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  // A number as a consumer reads it: JSON does not tell 2 from 2.0.
  std::optional<double> real(const std::string& key) const {
    const auto at = state_.find(key);
    if (at == state_.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&at->second)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&at->second)) return *d;
    return std::nullopt;
  }
  std::optional<bool> flag(const std::string& key) const {
    const auto at = state_.find(key);
    if (at == state_.end()) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&at->second)) return *b;
    return std::nullopt;
  }
  // Every line so far, for failure messages.
  std::string transcript() const {
    std::string all;
    for (const auto& line : raw_) all += line + "\n";
    return all;
  }

 private:
  Child& child_;
  adapter::Payload state_;
  std::vector<std::string> raw_;
};

inline std::int64_t epochMicrosNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tunelark::test
