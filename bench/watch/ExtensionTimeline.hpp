// Where the time of a full-screen change goes on GNOME Shell: dbus-monitor on the Shell's
// session bus records the extension's Changed signals (with the state they carry), the
// helper's GetState calls and their replies, each at the wall-clock time it received it. Each
// change timed by timeChanges() is then split into the Shell's part (the request to the first
// Changed whose state shows what the record says) and the helper's (that signal to the record;
// after an older extension's bare Changed: to its call, the call to its reply, the reply to
// the record). The monitor's times are late when it was not scheduled in time: a change whose
// Changed it stamped after the record is counted, not split. Signals of other names (a build's
// own tracing) are shown by their first string argument.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/watch/FullScreenChanges.hpp"

namespace tunelark::bench {

class ExtensionTimeline {
 public:
  // Starts dbus-monitor after `argv` (the words that run a program on the Shell's bus) and
  // gives it time to attach.
  explicit ExtensionTimeline(std::vector<std::string> argv) {
    using namespace std::chrono_literals;
    // Line-buffered: a pipe would keep the last changes' messages in its buffer.
    argv.insert(argv.end(), {"stdbuf", "-oL", "dbus-monitor", "--session", "--monitor",
                             "interface='org.tunelark.Desktop1'", "type='method_return'"});
    monitor_ = std::make_unique<test::Child>(argv);
    std::this_thread::sleep_for(1s);
  }

  // Reads what the monitor saw (its output must not fill its pipe: some thousand messages)
  // and prints the split of the changes in `delays`.
  void print(const ChangeDelays& delays) {
    read();
    Figures shell, helper, reaction, answer, output, changedCount, callCount;
    std::map<std::string, Figures> firsts;
    int late = 0;
    const auto& times = delays.wallTimes;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const bool on = i % 2 == 0;  // as timeChanges() makes them
      const double start = seconds(times[i].first), seen = seconds(times[i].second);
      const double next = i + 1 < times.size() ? seconds(times[i + 1].first) : seen + 1;
      int changed = 0, calls = 0;
      std::map<std::string, double> first;
      const Event* lastCall = nullptr;  // the last GetState call answered before the record
      const Event* reply = nullptr;
      // The first Changed whose state shows what the record says: the record came from it.
      const Event* carrying = nullptr;
      for (const auto& e : events_) {
        if (e.time < start || e.time >= next) continue;
        const bool isChanged = e.kind == "signal" && e.member == "Changed";
        if (isChanged && carrying == nullptr && e.ints.size() >= 9 && covers(e) == on) {
          carrying = &e;
        }
        if (e.time > seen) continue;
        if (e.kind == "signal") {
          changed += isChanged;
          // Other signals (a build's own tracing) are told apart by their first argument.
          const std::string label =
              isChanged || e.firstArg.empty() ? e.member : e.member + " " + e.firstArg;
          first.emplace(label, (e.time - start) * 1000);
        } else if (e.kind == "method call" && e.member == "GetState") {
          ++calls;
          if (const Event* r = replyTo(e); r != nullptr && r->time <= seen) {
            lastCall = &e;
            reply = r;
          }
        }
      }
      for (const auto& [label, at] : first) firsts[label].add(at);
      changedCount.add(changed);
      callCount.add(calls);
      const Event* signal = carrying;
      if (carrying == nullptr || (lastCall != nullptr && lastCall->time > carrying->time)) {
        // An older extension's bare Changed: the record came from the answer to the last
        // call, which followed the last Changed before it.
        if (lastCall == nullptr) continue;
        signal = nullptr;
        for (const auto& e : events_) {
          if (e.kind == "signal" && e.member == "Changed" && e.time >= start &&
              e.time <= lastCall->time) {
            signal = &e;
          }
        }
        if (signal == nullptr) continue;
        reaction.add((lastCall->time - signal->time) * 1000);
        answer.add((reply->time - lastCall->time) * 1000);
        output.add((seen - reply->time) * 1000);
      } else if (carrying->time > seen) {
        ++late;
        continue;
      }
      shell.add((signal->time - start) * 1000);
      helper.add((seen - signal->time) * 1000);
    }
    std::printf("  where the time goes (dbus-monitor's times, %zu messages seen):\n",
                events_.size());
    for (auto& [label, figures] : firsts) figures.print(("  request -> first " + label).c_str());
    if (late > 0)
      std::printf("  (%d changes left out: the monitor saw their Changed late)\n", late);
    if (shell.values.empty()) {
      std::printf("  no record followed a Changed signal\n");
      return;
    }
    shell.print("  request -> the Changed the record came from");
    helper.print("  that Changed -> \"F\" record read");
    if (!reaction.values.empty()) {
      reaction.print("    of which that Changed -> a GetState call");
      answer.print("    of which GetState call -> reply");
      output.print("    of which reply -> \"F\" record read");
    }
    changedCount.print("  Changed signals per change", "");
    callCount.print("  GetState calls per change", "");
  }

 private:
  struct Event {
    std::string kind;  // "signal", "method call", "method return"
    double time = 0;
    std::string sender, destination, member, firstArg;
    long serial = -1, replySerial = -1;
    // A signal's int32 arguments in order; a Changed with the state: the pid, the frame
    // (x, y, width, height), the monitors (four each), the primary's index.
    std::vector<long> ints;
  };

  // True when the frame a Changed carried covers the first monitor.
  static bool covers(const Event& e) {
    const auto& v = e.ints;
    return v[1] <= v[5] && v[2] <= v[6] && v[1] + v[3] >= v[5] + v[7] && v[2] + v[4] >= v[6] + v[8];
  }

  const Event* replyTo(const Event& call) const {
    for (const auto& e : events_) {
      if (e.kind == "method return" && e.replySerial == call.serial &&
          e.destination == call.sender) {
        return &e;
      }
    }
    return nullptr;
  }
  static double seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  }
  // The value of `key`= in a dbus-monitor header line ("" when absent).
  static std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto from = at + key.size() + 2;
    auto to = line.find_first_of(" ;", from);
    return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }

  void read() {
    using namespace std::chrono_literals;
    for (;;) {
      const auto lines = monitor_->readLines(100000, 500ms);
      if (lines.empty()) break;
      for (const auto& line : lines) parse(line);
    }
  }

  void parse(const std::string& line) {
    for (const char* kind : {"signal", "method call", "method return"}) {
      const std::string prefix = std::string(kind) + " time=";
      if (line.rfind(prefix, 0) != 0) continue;
      Event e;
      e.kind = kind;
      e.time = std::stod(field(" " + line, "time"));
      e.sender = field(line, "sender");
      e.destination = field(line, "destination");
      e.member = field(line, "member");
      const auto serial = field(line, "serial"), reply = field(line, "reply_serial");
      if (!serial.empty()) e.serial = std::stol(serial);
      if (!reply.empty()) e.replySerial = std::stol(reply);
      events_.push_back(e);
      return;
    }
    if (events_.empty() || events_.back().kind != "signal") return;
    const auto text = line.find_first_not_of(' ');
    if (text != std::string::npos && line.compare(text, 6, "int32 ") == 0) {
      events_.back().ints.push_back(std::stol(line.substr(text + 6)));
    }
    // A signal's first string argument names it further.
    const auto quote = line.find("string \"");
    if (quote != std::string::npos && events_.back().firstArg.empty()) {
      const auto from = quote + 8;
      events_.back().firstArg = line.substr(from, line.find('"', from) - from);
    }
  }

  std::unique_ptr<test::Child> monitor_;
  std::vector<Event> events_;
};

}  // namespace tunelark::bench
