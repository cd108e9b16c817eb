// The PulseAudio client library loaded by name when a PulseAudio session is chosen.
#include <gtest/gtest.h>

#include <string>

#include "platform/sound/pulse/PulseLibrary.hpp"

namespace tunelark::platform::pulse {
namespace {

struct Refused {
  const char* name;
  const char* file;
  const char* why;
};

class PulseLibraryRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(PulseLibraryRefused, GivesNothingAndSaysWhy) {
  std::string why;
  EXPECT_EQ(loadPulseLibrary(GetParam().file, why), nullptr);
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PulseLibraryRefused,
    ::testing::Values(
        Refused{"Missing", "libtunelark-no-such-library.so.0",
                "the PulseAudio client library would not load (libtunelark-no-such-library.so.0"},
        // A library that loads but is not the one: the first function it lacks is named.
        Refused{"NotPulseAudio", "libc.so.6",
                "the PulseAudio client library libc.so.6 lacks pa_bytes_to_usec"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PulseLibrary, EveryFunctionIsTheLibrarysOwn) {
  std::string why;
  const auto library = loadPulseLibrary(kPulseLibraryFile, why);
  ASSERT_NE(library, nullptr) << why;
#define TL_EXPECT_FOUND(name) EXPECT_NE(library->name, nullptr) << #name;
  TL_PULSE_FUNCTIONS(TL_EXPECT_FOUND)
#undef TL_EXPECT_FOUND
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  EXPECT_EQ(library->pa_bytes_to_usec(4 * 48000, &spec), 1000000u);
  EXPECT_STREQ(library->pa_strerror(PA_ERR_TIMEOUT), "Timeout");

  // The process-wide table is the same library, loaded once.
  const PulseLibrary* shared = pulseLibrary(why);
  ASSERT_NE(shared, nullptr) << why;
  EXPECT_EQ(shared, pulseLibrary(why));
  EXPECT_EQ(&pulse(), shared);
  EXPECT_EQ(shared->pa_strerror, library->pa_strerror);
}

}  // namespace
}  // namespace tunelark::platform::pulse
