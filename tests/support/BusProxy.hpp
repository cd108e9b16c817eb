// xdg-dbus-proxy in front of a test's session bus, as Flatpak puts one in front of a
// sandbox's: a filtering proxy that lets through only the names it grants.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/Run.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {

class BusProxy {
 public:
  // Starts the proxy with `policy` (such as "--talk=org.mpris.MediaPlayer2.*"; "--filter"
  // is always given) and waits until it listens. Nothing, with `why` set, when it cannot.
  static std::unique_ptr<BusProxy> start(const SessionBus& bus,
                                         const std::vector<std::string>& policy, std::string& why);
  // The address clients inside use.
  const std::string& address() const { return address_; }
  // DBUS_SESSION_BUS_ADDRESS pointing at the proxy.
  Environment environment() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }
  // What the proxy wrote, for a failing test's message.
  std::string log() const;

 private:
  BusProxy() = default;
  TempFolder folder_;
  std::unique_ptr<Daemon> daemon_;
  std::string address_;
};

}  // namespace tunelark::test
