/*
 * Checks that runGuarded() hands back its body's status when nothing is thrown, and otherwise
 * writes one line to standard error and ends the process with status 1. The failing cases run as
 * death tests, in a child process whose exit status and error output are compared. They include a
 * thrown int and a throw on a second thread.
 */
#include <gtest/gtest.h>
#include <pulse/def.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/Guard.hpp"
#include "platform/sound/pulse/PulseError.hpp"

namespace tunelark {
namespace {

TEST(GuardTest, GivesTheBodysStatusWhenNothingIsThrown) {
  for (const int status : {0, 2}) {
    EXPECT_EQ(runGuarded([status] { return status; }), status);
  }
}

struct ThrowCase {
  const char* name;
  std::function<int()> body;
  // Anchored at both ends, so extra text before or after the line fails the case.
  const char* line;  // what standard error must hold, as a regular expression
};

class GuardThrowTest : public testing::TestWithParam<ThrowCase> {};

TEST_P(GuardThrowTest, WritesOneLineAndEndsWithStatusOne) {
  // This style starts the test program afresh for the child instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process has to exit inside the call: a runGuarded() that merely returned 1 would fail
  // here.
  EXPECT_EXIT(runGuarded(GetParam().body), testing::ExitedWithCode(1), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardThrowTest,
    testing::Values(ThrowCase{"runtime_error", []() -> int { throw std::runtime_error("broke"); },
                              "^tunelark-helper: broke\n$"},
                    ThrowCase{"system_error",
                              []() -> int {
                                throw std::system_error(EMFILE, std::generic_category(),
                                                        "timerfd_create");
                              },
                              "^tunelark-helper: timerfd_create: Too many open files\n$"},
                    ThrowCase{"pulse_error",
                              []() -> int {
                                throw platform::pulse::PulseError("no sound library main loop",
                                                                  PA_ERR_ACCESS);
                              },
                              "^tunelark-helper: no sound library main loop: Access denied\n$"},
                    ThrowCase{"not_an_exception", []() -> int { throw 7; },
                              "^tunelark-helper: unknown failure\n$"},
                    ThrowCase{"on_another_thread",
                              []() -> int {
                                // An exception that leaves a thread's function calls
                                // std::terminate, so no catch around the body sees it and the
                                // return below is not reached.
                                std::thread([] { throw std::runtime_error("elsewhere"); }).join();
                                return 0;
                              },
                              "^tunelark-helper: elsewhere\n$"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunelark
