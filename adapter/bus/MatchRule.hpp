// A D-Bus match rule, parsed so that the signals arriving on one connection can be handed
// to the subscription whose rule selected them. Pure logic, without a bus.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunelark::adapter::bus {

// The parts of a received signal that a rule can test.
struct SignalHeader {
  std::string_view sender, path, interface, member;
  std::optional<std::string_view> arg0;  // when the first argument is a text
};

class MatchRule {
 public:
  // Reads key='value' pairs separated by commas. Nothing for another syntax or a key
  // other than type, sender, path, interface, member, arg0 and arg0namespace.
  static std::optional<MatchRule> parse(std::string_view rule);

  // True when every key of the rule holds for `header`; only signal rules are made.
  bool matches(const SignalHeader& header) const;

 private:
  std::optional<std::string> sender_, path_, interface_, member_, arg0_, arg0Namespace_;
};

}  // namespace tunelark::adapter::bus
