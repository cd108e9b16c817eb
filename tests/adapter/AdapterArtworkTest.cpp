// Artwork through the built adapter: file:// and data: URLs at once, http:// from a server
// on the loopback interface after the text.
#include <gtest/gtest.h>

#include <fstream>

#include "adapter/StreamReader.hpp"
#include "adapter/core/Artwork.hpp"
#include "base/Base64.hpp"
#include "support/Adapter.hpp"
#include "support/HttpServer.hpp"
#include "support/Players.hpp"
#include "support/SessionBus.hpp"

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The s suffix keeps the NUL bytes, at which a plain C string would end. Only the leading
// signature is that of a real PNG.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR-cover-bytes\xff\x00\x01"s;
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF-remote-cover"s;

// Runs the built adapter against a session bus and one player started for each test. Tests change
// the player's metadata by command and then look at what the adapter prints.
class AdapterArtworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = SessionBus::start(why);
    TL_REQUIRE_SERVICE(bus_, why);
    player_ = TestPlayer::start(*bus_, "artful", why);
    ASSERT_TRUE(player_) << why;
  }

 public:
  // Public because the lambdas in Local call it from outside the class. The stream is a temporary,
  // so the file is closed and complete before its URL is returned. The path goes into the URL as
  // it is, a space included.
  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return "file://" + path.string();
  }

 protected:
  void startStream() {
    child_ = std::make_unique<Child>(
        adapterCommand(framework_, {"stream", "--micros", "--debounce=60"}), bus_->environment());
    reader_ = std::make_unique<StreamReader>(*child_);
    // Takes the first line here, so the waits in the tests begin with what their own commands
    // cause.
    ASSERT_TRUE(reader_->next(5s)) << child_->drainErr();
  }
  // Reads the reader's accumulated state and not the last line, so artwork that a later line
  // leaves out still counts. Absent means no artwork at all, which differs from empty bytes.
  std::optional<std::string> artwork() const {
    const auto& s = reader_->state();
    const auto at = s.find("artworkData");
    if (at == s.end()) return std::nullopt;
    return decodeBase64Lenient(std::get<std::string>(at->second));
  }
  static bool hasTitle(const adapter::Payload& s, const std::string& title) {
    const auto at = s.find("title");
    return at != s.end() && at->second == adapter::Value(title);
  }

  // Members are destroyed in reverse order: the reader goes before the child it refers to, and the
  // bus goes last.
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<TestPlayer> player_;
  TempFolder folder_;
  AdapterFramework framework_;
  std::unique_ptr<Child> child_;
  std::unique_ptr<StreamReader> reader_;
};

// One artwork URL and what it should give. The URL is built by a call because a file case needs
// the fixture's folder; absent bytes mean that no artwork is expected, and `mime` is then not
// looked at.
struct Local {
  std::string name;
  std::function<std::string(AdapterArtworkTest&)> url;
  std::optional<std::string> bytes;
  std::string mime;
};

// All cases share one stream, so each must also replace or clear what the one before it left: the
// text file comes after the GIF and has to remove it. The GIF is labelled image/png in its URL,
// yet image/gif is expected, so the type must come from the bytes.
TEST_F(AdapterArtworkTest, LocalUrlsGiveTheImageWithTheirTrack) {
  const std::vector<Local> cases{
      {"png file", [](auto& t) { return t.file("cover art.png", kPng); }, kPng, "image/png"},
      {"gif data", [](auto&) { return "data:image/png;base64,"s + encodeBase64("GIF89a-xyz"); },
       "GIF89a-xyz", "image/gif"},
      {"text file", [](auto& t) { return t.file("notes.png", "not an image"); }, std::nullopt, ""},
      {"missing file", [](auto&) { return "file:///nonexistent/cover.png"s; }, std::nullopt, ""},
      {"other scheme", [](auto&) { return "ftp://127.0.0.1/c.png"s; }, std::nullopt, ""},
  };
  startStream();
  int track = 0;
  for (const auto& c : cases) {
    const std::string title = "Track " + std::to_string(++track);
    ASSERT_TRUE(player_->command("meta\ttitle=" + title + "\tart=" + c.url(*this)));
    // The unique title picks out this track's line. The artwork is checked with no further wait,
    // so it has to be there by then.
    const auto line = reader_->until([&](const auto& s) { return hasTitle(s, title); }, 3s);
    ASSERT_TRUE(line) << c.name << "\n" << reader_->transcript();
    EXPECT_EQ(artwork(), c.bytes) << c.name;
    if (c.bytes) {
      EXPECT_EQ(reader_->text("artworkMimeType"), c.mime) << c.name;
    } else {
      EXPECT_EQ(reader_->state().count("artworkMimeType"), 0u) << c.name;
    }
  }
}

TEST_F(AdapterArtworkTest, HttpArtworkFollowsTheTextAndIsFetchedOnce) {
  HttpServer server;
  // The delay holds the image back long enough for the text to come out first.
  server.serve("/cover.jpg", {200, "image/jpeg", kJpeg, 400ms});
  startStream();
  ASSERT_TRUE(player_->command("meta\ttitle=Remote\tart=" + server.url("/cover.jpg")));
  const auto text = reader_->until([](const auto& s) { return hasTitle(s, "Remote"); }, 3s);
  ASSERT_TRUE(text) << reader_->transcript();
  // Looks at the payload of this one line, where the helper artwork() would look at the
  // accumulated state.
  EXPECT_EQ(text->payload.count("artworkData"), 0u) << "the text must not wait for the fetch";

  const auto art = reader_->until([](const auto& s) { return s.count("artworkData") > 0; }, 4s);
  ASSERT_TRUE(art) << reader_->transcript();
  EXPECT_TRUE(art->diff);
  EXPECT_EQ(artwork(), kJpeg);
  EXPECT_EQ(reader_->text("artworkMimeType"), "image/jpeg");

  // The same URL on a new track is not fetched again.
  ASSERT_TRUE(player_->command("meta\ttitle=Again\tart=" + server.url("/cover.jpg")));
  const auto again = reader_->until([](const auto& s) { return hasTitle(s, "Again"); }, 3s);
  ASSERT_TRUE(again) << reader_->transcript();
  EXPECT_EQ(again->payload.count("artworkData"), 0u) << "unchanged artwork is no change";
  EXPECT_EQ(artwork(), kJpeg);
  // Still one request after two tracks, so the second one used the image already fetched.
  EXPECT_EQ(server.requests("/cover.jpg"), 1);

  // A track without artwork removes it.
  ASSERT_TRUE(player_->command("meta\ttitle=Bare"));
  const auto bare = reader_->until([](const auto& s) { return hasTitle(s, "Bare"); }, 3s);
  ASSERT_TRUE(bare) << reader_->transcript();
  // Removal is an explicit null, since a key left out of a diff means no change, as with the track
  // before.
  EXPECT_EQ(bare->payload.at("artworkData"), adapter::Value(nullptr));
  EXPECT_EQ(bare->payload.at("artworkMimeType"), adapter::Value(nullptr));
}

TEST_F(AdapterArtworkTest, FailedOrNonImageFetchesGiveNoArtwork) {
  HttpServer server;
  // The status and the type both claim an image, so only the bytes can give the page away. The
  // other path is never served.
  server.serve("/page.jpg", {200, "image/jpeg", "<html>login</html>", 0ms});
  startStream();
  for (const std::string path : {"/missing.jpg", "/page.jpg"}) {
    ASSERT_TRUE(player_->command("meta\ttitle=" + path + "\tart=" + server.url(path)));
    ASSERT_TRUE(reader_->until([&](const auto& s) { return hasTitle(s, path); }, 3s))
        << reader_->transcript();
    // The fetch may start after the title is out, so this gives it up to a second (200 times 5 ms)
    // before the count is checked.
    for (int i = 0; i < 200 && server.requests(path) == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.requests(path), 1);
  }
  // Silence for 400 ms shows that the last failed fetch caused no further line.
  EXPECT_FALSE(reader_->next(400ms)) << reader_->transcript();
  EXPECT_FALSE(artwork());
}

// A single "get" has no later line to add the image to, so its one answer must wait for the
// delayed reply.
TEST_F(AdapterArtworkTest, GetWaitsForHttpArtwork) {
  HttpServer server;
  server.serve("/c.jpg", {200, "image/jpeg", kJpeg, 200ms});
  ASSERT_TRUE(player_->command("meta\ttitle=Got\tart=" + server.url("/c.jpg")));
  const auto got =
      runToEnd(adapterCommand(framework_, {"get", "--micros"}), {}, bus_->environment());
  ASSERT_EQ(got.status, 0) << got.err;
  const auto line = parseLine(got.out);
  ASSERT_TRUE(line) << got.out;
  const auto at = line->payload.find("artworkData");
  // Must hold before the iterator is read below.
  ASSERT_NE(at, line->payload.end()) << got.out;
  EXPECT_EQ(decodeBase64Lenient(std::get<std::string>(at->second)), kJpeg);
}

}  // namespace
}  // namespace tunelark::test
