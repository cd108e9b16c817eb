// What one adapter line costs the follower: parse, apply under the lock, build the record
// and, for a new image, decode, hash, write and prune. Standard output (where "N" records
// go) is sent to the null device; the report goes to the original standard output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "base/Base64.hpp"
#include "nowplaying/NowPlaying.hpp"
#include "output/Values.hpp"
#include "platform/text/Json.hpp"
#include "process/Process.hpp"

namespace {

using tunelark::NowPlaying;

constexpr std::size_t kImageSize = 1 << 20;

std::string image() {
  std::mt19937 random(42);
  std::string bytes(kImageSize, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  return bytes;
}

const std::string& artworkText() {
  static const std::string text = tunelark::encodeBase64(image());
  return text;
}

// The prefix before the Base64 text, so its first characters can be changed in place.
const std::string kArtworkPrefix =
    R"({"type":"data","diff":false,"payload":{"bundleIdentifier":"org.mpris.MediaPlayer2.mpv",)"
    R"("title":"Song","artist":"Artist","album":"Album","playing":true,"playbackRate":1,)"
    R"("durationMicros":215000000,"elapsedTimeMicros":1000,"timestampEpochMicros":1765000000000000,)"
    R"("artworkMimeType":"image/jpeg","artworkData":")";

std::string artworkLine() {
  return kArtworkPrefix + artworkText() + R"("}})";
}

struct Setting {
  tunelark::platform::EventQueue main{"main"};
  std::shared_ptr<NowPlaying> nowPlaying = std::make_shared<NowPlaying>(main);
};

void smallUpdateLine(benchmark::State& state) {
  Setting setting;
  setting.nowPlaying->take(
      R"({"type":"data","payload":{"bundleIdentifier":"org.mpris.MediaPlayer2.mpv",)"
      R"("title":"Song","artist":"Artist","album":"Album","playing":true,)"
      R"("durationMicros":215000000}})");
  const std::string line = R"({"type":"data","diff":true,"payload":{"elapsedTimeMicros":123456789,)"
                           R"("timestampEpochMicros":1765000000000000,"playbackRate":1}})";
  for (auto _ : state) setting.nowPlaying->take(line);
}
BENCHMARK(smallUpdateLine);

void repeatedArtworkLine(benchmark::State& state) {
  Setting setting;
  const auto line = artworkLine();
  setting.nowPlaying->take(line);
  for (auto _ : state) setting.nowPlaying->take(line);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(repeatedArtworkLine)->Unit(benchmark::kMillisecond);

void newArtworkLine(benchmark::State& state) {
  Setting setting;
  auto line = artworkLine();
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t counter = 0;
  for (auto _ : state) {
    // A new image each time: the first four Base64 characters (three bytes) change.
    ++counter;
    for (int i = 0; i < 4; ++i)
      line[kArtworkPrefix.size() + i] = kAlphabet[(counter >> (6 * i)) & 63];
    setting.nowPlaying->take(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(newArtworkLine)->Unit(benchmark::kMillisecond);

// The parts, for comparison.
void parseArtworkLine(benchmark::State& state) {
  const auto line = artworkLine();
  for (auto _ : state) benchmark::DoNotOptimize(tunelark::platform::parseJson(line));
}
BENCHMARK(parseArtworkLine)->Unit(benchmark::kMillisecond);

void decodeArtwork(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tunelark::decodeBase64(artworkText()));
}
BENCHMARK(decodeArtwork)->Unit(benchmark::kMillisecond);

void hashImage(benchmark::State& state) {
  const auto bytes = image();
  for (auto _ : state) benchmark::DoNotOptimize(tunelark::fnv(bytes));
}
BENCHMARK(hashImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string folder = (std::filesystem::temp_directory_path() / "tunelark-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  tunelark::coverFolder = std::filesystem::path(folder) / "covers";
  std::filesystem::create_directories(tunelark::coverFolder);

  // The report keeps the original standard output; "N" records go to the null device.
  const int report = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  std::ofstream out("/proc/self/fd/" + std::to_string(report));
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&out);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  out.flush();

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
