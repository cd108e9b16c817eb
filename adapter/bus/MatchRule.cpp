/*
 * Parses a match rule into optional fields and tests signal headers against them; an absent key
 * accepts any value. parse() takes one pair per turn from the front of the text and refuses what
 * it does not know, so matches() never works from a rule understood only in part.
 */
#include "adapter/bus/MatchRule.hpp"

namespace tunelark::adapter::bus {

namespace {

bool holds(const std::optional<std::string>& wanted, std::string_view value) {
  return !wanted || *wanted == value;
}

}  // namespace

std::optional<MatchRule> MatchRule::parse(std::string_view rule) {
  MatchRule parsed;
  bool signal = false;
  while (!rule.empty()) {
    const auto equals = rule.find("='");
    if (equals == std::string_view::npos) return std::nullopt;
    const auto key = rule.substr(0, equals);
    // In type='signal' `equals` is 4 and `close` is 12, so the value is the 6 characters from
    // position 6.
    const auto close = rule.find('\'', equals + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string value(rule.substr(equals + 2, close - equals - 2));
    rule.remove_prefix(close + 1);
    if (!rule.empty()) {
      if (rule.front() != ',') return std::nullopt;
      rule.remove_prefix(1);
    }
    if (key == "type") {
      if (value != "signal") return std::nullopt;
      signal = true;
    } else if (key == "sender") {
      parsed.sender_ = std::move(value);
    } else if (key == "path") {
      parsed.path_ = std::move(value);
    } else if (key == "interface") {
      parsed.interface_ = std::move(value);
    } else if (key == "member") {
      parsed.member_ = std::move(value);
    } else if (key == "arg0") {
      parsed.arg0_ = std::move(value);
    } else if (key == "arg0namespace") {
      parsed.arg0Namespace_ = std::move(value);
    } else {
      return std::nullopt;
    }
  }
  // An empty rule ends here too, as it never names the signal type.
  if (!signal) return std::nullopt;
  return parsed;
}

bool MatchRule::matches(const SignalHeader& header) const {
  if (!holds(sender_, header.sender) || !holds(path_, header.path) ||
      !holds(interface_, header.interface) || !holds(member_, header.member)) {
    return false;
  }
  // Past this line header.arg0 holds a value whenever a check below dereferences it.
  if ((arg0_ || arg0Namespace_) && !header.arg0) return false;
  if (arg0_ && *arg0_ != *header.arg0) return false;
  if (arg0Namespace_) {
    // For the namespace a.b, the names a.b and a.b.c pass; a.bc fails because position 3 holds a
    // c, not a dot.
    const std::string_view arg = *header.arg0;
    const std::string_view space = *arg0Namespace_;
    // A namespace holds itself and the names below it, not a longer first element.
    if (!arg.starts_with(space) || (arg.size() > space.size() && arg[space.size()] != '.')) {
      return false;
    }
  }
  return true;
}

}  // namespace tunelark::adapter::bus
