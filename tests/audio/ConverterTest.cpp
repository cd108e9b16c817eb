/*
 * Pins down the samples the converter yields on the way to 48000 Hz, down to their bits where the
 * arithmetic is exact enough to repeat. A table states what each single input appends, and
 * separate tests cover priming, rate changes in mid-stream and the output count of a long run. A
 * second parameterised suite then takes feeding one by one as the reference and holds both batch
 * calls to it. A converter whose rate was not set passes samples through.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/Converter.hpp"

namespace tunelark {
namespace {

// One row of the table. `outputs` needs one entry for each input, and an empty entry says that
// this input yields nothing, as the priming one does.
struct Feeding {
  const char* name;
  double rate;
  std::vector<float> input;
  std::vector<std::vector<float>> outputs;  // appended per input sample
};

class ConverterCases : public ::testing::TestWithParam<Feeding> {};

TEST_P(ConverterCases, AppendsExactlyTheseSamplesPerInput) {
  const auto& c = GetParam();
  Converter converter;
  converter.setRate(c.rate);
  ASSERT_EQ(c.input.size(), c.outputs.size());
  for (std::size_t i = 0; i < c.input.size(); ++i) {
    // A fresh vector for each input, so that a sample which comes out one input early or late
    // fails even if the whole sequence is right.
    std::vector<float> out;
    converter.feed(c.input[i], out);
    ASSERT_EQ(out.size(), c.outputs[i].size()) << "input " << i;
    for (std::size_t k = 0; k < out.size(); ++k) {
      // Compared as bits because float equality takes 0.0f and -0.0f for the same.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out[k]), std::bit_cast<std::uint32_t>(c.outputs[i][k]))
          << "input " << i << " output " << k << ": " << out[k];
    }
  }
}

// Input samples to move on for each output sample: 0.91875.
const double kCdStep = 44100.0 / 48000.0;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// HalfRateDoubles has a step of 0.5: 0 primes, 1 yields positions 0 and 0.5 of the interval 0 to
// 1, and 2 yields 1 and 1.5. The last CdRate value is 0.8375 * (0 - 1) + 1, about 0.1625. Its
// position is computed in double and narrowed before the float arithmetic; another order may round
// differently and fail the comparison of bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ConverterCases,
    ::testing::Values(
        Feeding{"PassThrough48000", 48000, {0.25f, -1.5f, 3e-39f}, {{0.25f}, {-1.5f}, {3e-39f}}},
        Feeding{"RateZeroPassesThrough", 0, {0.5f, 0.75f}, {{0.5f}, {0.75f}}},
        Feeding{"NegativeRatePassesThrough", -1, {0.5f}, {{0.5f}}},
        Feeding{"NaNRatePassesThrough", std::nan(""), {0.5f}, {{0.5f}}},
        Feeding{"HalfRateDoubles", 24000, {0, 1, 2}, {{}, {0, 0.5f}, {1, 1.5f}}},
        Feeding{"DoubleRateHalves", 96000, {0, 1, 2, 3, 4}, {{}, {0}, {}, {2}, {}}},
        // 44100/48000: positions 0 and 0.91875 in the first interval, 0.8375 in the next.
        Feeding{"CdRate",
                44100,
                {0, 1, 0},
                {{},
                 {0, static_cast<float>(kCdStep)},
                 {static_cast<float>(kCdStep + kCdStep - 1.0) * (0.0f - 1.0f) + 1.0f}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Converter, NaNInputPassesThroughUnchanged) {
  Converter converter;
  std::vector<float> out;
  converter.feed(kNaN, out);
  ASSERT_EQ(out.size(), 1u);
  // NaN is unequal to itself, so an equality check would fail here.
  EXPECT_TRUE(std::isnan(out[0]));
}

TEST(Converter, FirstOutputAfterPrimingIsTheFirstInputExactly) {
  Converter converter;
  converter.setRate(44100);
  std::vector<float> out;
  converter.feed(0.123456789f, out);
  converter.feed(-0.987654321f, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 0.123456789f);
}

TEST(Converter, SameRateAgainCarriesOnAcrossBuffers) {
  Converter whole, split;
  whole.setRate(44100);
  split.setRate(44100);
  std::vector<float> a, b;
  for (int i = 0; i < 1000; ++i) whole.feed(std::sin(i * 0.1f), a);
  for (int i = 0; i < 1000; ++i) {
    // Sets the same rate before inputs 0, 97, 194 and so on. If that reset the converter, each
    // call after the first would prime again and `b` would come out shorter than `a`.
    if (i % 97 == 0) split.setRate(44100);
    split.feed(std::sin(i * 0.1f), b);
  }
  EXPECT_EQ(a, b);
}

TEST(Converter, DifferentRateMidStreamPrimesAgain) {
  Converter converter;
  converter.setRate(24000);
  std::vector<float> out;
  converter.feed(0, out);
  converter.feed(1, out);
  out.clear();
  converter.setRate(32000);
  // 5 only primes the new rate. Had the last sample of the old rate been kept, the interval from 1
  // to 5 would yield output here.
  converter.feed(5, out);
  EXPECT_TRUE(out.empty());
  converter.feed(6, out);
  EXPECT_EQ(out.front(), 5.0f);
}

TEST(Converter, SwitchTo48000PassesThroughAndResets) {
  Converter converter;
  converter.setRate(24000);
  std::vector<float> out;
  converter.feed(0, out);
  converter.feed(1, out);
  converter.setRate(48000);
  out.clear();
  converter.feed(7, out);
  EXPECT_EQ(out, std::vector<float>{7});
  // Back to the old rate: not a continuation, a fresh start that primes first.
  converter.setRate(24000);
  out.clear();
  converter.feed(8, out);
  EXPECT_TRUE(out.empty());
}

TEST(Converter, LongRunCountFollowsTheStep) {
  struct Case {
    double rate;
    double perInput;
  };
  for (const Case c : {Case{44100, 48000.0 / 44100}, Case{96000, 0.5}, Case{16000, 3.0}}) {
    Converter converter;
    converter.setRate(c.rate);
    std::vector<float> out;
    // Long enough for an error in the step to add up to more than the one sample allowed. At 44100
    // the expected count is 440999 * 48000 / 44100, about 479998.9, and the last interval may end
    // between two output positions.
    const int inputs = 441000;
    for (int i = 0; i < inputs; ++i) converter.feed(0.0f, out);
    // The first input only primes.
    EXPECT_NEAR(static_cast<double>(out.size()), (inputs - 1) * c.perInput, 1.0) << c.rate;
  }
}

}  // namespace
}  // namespace tunelark

namespace tunelark {
namespace {

class BatchFeed : public ::testing::TestWithParam<double> {};

// Buffers of changing sizes (0 and 1 included), rates that up- and down-sample, a rate
// change mid-stream: the batch calls must give the same bits as feeding one by one, and
// the one into a caller's buffer stays within maxOutput() (an exact-size buffer each time,
// so that a sanitizer build sees any overrun).
TEST_P(BatchFeed, MatchesOneByOneBitForBit) {
  // All three get the same rates and the same samples in the same order, so a difference can only
  // come from the way of feeding.
  Converter single, batch, into;
  std::vector<float> a, b, c;
  std::vector<float> input(5000);
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = std::sin(static_cast<float>(i) * 0.37f) * 0.9f;
  const std::size_t sizes[] = {0, 1, 441, 7, 1024, 2, 333};
  std::size_t at = 0;
  for (int round = 0; at < input.size(); ++round) {
    // Round 9 alone runs at 32000 and round 10 returns to the parameter, so state has to survive
    // or reset alike across two switches.
    const double rate = round == 9 ? 32000 : GetParam();
    single.setRate(rate);
    batch.setRate(rate);
    into.setRate(rate);
    // The last buffer is cut to what is left: 935 samples instead of 1024 in round 18.
    const std::size_t n = std::min(sizes[round % 7], input.size() - at);
    for (std::size_t i = at; i < at + n; ++i) single.feed(input[i], a);
    batch.feed(std::span<const float>(input.data() + at, n), b);
    // Asked after the rate is set and before the feed, so the bound is for the state that the feed
    // starts from.
    std::vector<float> buffer(into.maxOutput(n));
    const std::size_t written =
        into.feed(std::span<const float>(input.data() + at, n), std::span<float>(buffer));
    ASSERT_LE(written, buffer.size());
    c.insert(c.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
    at += n;
  }
  // The sizes must agree first, or memcmp could read past the shorter vector.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
  ASSERT_EQ(a.size(), c.size());
  EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, BatchFeed,
                         ::testing::Values(44100.0, 48000.0, 96000.0, 8000.0, 47999.5, 192000.0,
                                           0.0, 4000.0));

}  // namespace
}  // namespace tunelark
