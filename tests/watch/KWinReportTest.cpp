// What the helper takes from its KWin script's reports: a report that is not whole is
// refused rather than half-read.
#include <gtest/gtest.h>

#include "platform/desktop/kwin/KWinReport.hpp"

namespace tunelark::platform::kwin {
namespace {

// Reports are built as JSON text around this shared, valid outputs part, so that a case can vary
// the active window alone. They run from a whole report, through the gaps that are tolerated (no
// active window, no usable pid), to those that refuse everything. The last test looks at the text
// of the generated script instead of a report.
const std::string kOutputs = R"("outputs":{"0":{"x":0,"y":0,"width":1280,"height":720},)"
                             R"("1":{"x":-800,"y":0,"width":800,"height":600}})";

TEST(KWinReportTest, WholeReportIsRead) {
  const auto report =
      parseReport(R"({"active":{"pid":4242,"resourceClass":"org.example.Player","fullScreen":true,)"
                  R"("desktopFileName":"org.example.Player.desktop",)"
                  R"("frame":{"x":0,"y":0,"width":1280,"height":720}},)" +
                  kOutputs + "}");
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->active);
  EXPECT_EQ(report->active->pid, 4242);
  EXPECT_EQ(report->active->resourceClass, "org.example.Player");
  EXPECT_EQ(report->active->desktopFileName, "org.example.Player.desktop");
  EXPECT_TRUE(report->active->fullScreen);
  EXPECT_EQ(report->active->frame, (Rect{0, 0, 1280, 720}));
  // The outputs come back in the order of their keys, and the one left of the origin keeps its
  // negative x.
  EXPECT_EQ(report->outputs, (std::vector<Rect>{{0, 0, 1280, 720}, {-800, 0, 800, 600}}));
}

TEST(KWinReportTest, NoActiveWindow) {
  // A null active window is a valid answer: the report is present and only its window is empty.
  const auto report = parseReport(R"({"active":null,)" + kOutputs + "}");
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->active);
  EXPECT_EQ(report->outputs.size(), 2u);
}

TEST(KWinReportTest, UnknownPidIsNone) {
  // A bad pid costs only the pid, and the window and its frame survive. 1e12 is beyond the 32-bit
  // maximum of 2147483647, and "12" in quotes is text, not a number.
  for (const char* pid : {"0", "-1", "1e12", "\"12\""}) {
    SCOPED_TRACE(pid);
    const auto report =
        parseReport(std::string(R"({"active":{"pid":)") + pid +
                    R"(,"frame":{"x":1,"y":2,"width":3,"height":4}},)" + kOutputs + "}");
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->active);
    EXPECT_LE(report->active->pid, 0);
    EXPECT_EQ(report->active->frame, (Rect{1, 2, 3, 4}));
  }
}

TEST(KWinReportTest, BrokenReportsAreRefused) {
  // Unlike a bad pid, a missing or partial frame refuses the whole report, as does one output
  // without a height or with a quoted coordinate. Outputs must be an object keyed by number; an
  // array is refused.
  const std::vector<std::string> broken{
      "",
      "[]",
      R"({"active":null})",
      R"({"outputs":{}})",
      R"({"active":null,"outputs":[]})",
      R"({"active":null,"outputs":{"0":{"x":0,"y":0,"width":10}}})",
      R"({"active":null,"outputs":{"0":{"x":"0","y":0,"width":10,"height":10}}})",
      R"({"active":{"pid":1},)" + kOutputs + "}",
      R"({"active":7,)" + kOutputs + "}",
      R"({"active":{"frame":{"x":0,"y":0,"width":10}},)" + kOutputs + "}",
  };
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseReport(text));
  }
}

TEST(KWinReportTest, ScriptCallsBackTheGivenName) {
  // The argument has the form of a D-Bus unique name. It must appear quoted, as a script string,
  // with no placeholder left.
  const auto script = reportScript(":1.42");
  EXPECT_NE(script.find("\":1.42\""), std::string::npos);
  EXPECT_EQ(script.find("@TUNELARK_SERVICE@"), std::string::npos);
  EXPECT_NE(script.find("callDBus"), std::string::npos);
}

}  // namespace
}  // namespace tunelark::platform::kwin
