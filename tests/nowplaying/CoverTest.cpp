// Cover files: names, extensions, URLs, the one decode per artwork text, and pruning.
#include <gtest/gtest.h>

#include <fstream>

#include "FakeAdapter.hpp"
#include "base/Base64.hpp"
#include "nowplaying/Cover.hpp"
#include "output/Values.hpp"
#include "process/Process.hpp"

namespace tunelark::test {
namespace {

namespace fs = std::filesystem;

struct ExtensionCase {
  const char* name;
  std::string bytes;
  std::string type;
  std::string extension;
};

class CoverExtension : public ::testing::TestWithParam<ExtensionCase> {};

// The rules in order: the exact type image/png gives png whatever the bytes are; then the first
// two bytes decide, FF D8 for jpg and 89 50 for png; the rest is img. A JPEG type has no say, so
// PNG bytes sent as image/jpeg become png.
TEST_P(CoverExtension, FirstRuleThatHoldsDecides) {
  EXPECT_EQ(coverExtension(GetParam().bytes, GetParam().type), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CoverExtension,
    ::testing::Values(ExtensionCase{"PngTypeBeatsJpegBytes", "\xFF\xD8rest", "image/png", "png"},
                      ExtensionCase{"JpegBytesWithoutType", "\xFF\xD8rest", "", "jpg"},
                      ExtensionCase{"JpegTypeDecidedByBytes", "\x89PNG", "image/jpeg", "png"},
                      ExtensionCase{"PngBytes", "\x89\x50", "", "png"},
                      ExtensionCase{"OneByte", "\x89", "", "img"},
                      ExtensionCase{"TypeIsCaseSensitive", "GIF8", "image/PNG", "img"},
                      ExtensionCase{"OtherBytes", "GIF89a", "image/gif", "img"}),
    [](const auto& info) { return info.param.name; });

TEST(CoverUrl, PercentEncodesOutsideThePathSet) {
  // The percent sign is itself encoded, so "c%d" becomes "c%25d" and a name that looks like an
  // escape survives decoding.
  EXPECT_EQ(fileUrl("/tmp/a b/c%d#e?f.png"), "file:///tmp/a%20b/c%25d%23e%3Ff.png");
  EXPECT_EQ(fileUrl("/x/-._~!$&'()*+,;=:@/Az09"), "file:///x/-._~!$&'()*+,;=:@/Az09");
  // Encoding works on bytes, so the two UTF-8 bytes of U+00E9 become two escapes.
  EXPECT_EQ(fileUrl("/caf\xC3\xA9/[x]"), "file:///caf%C3%A9/%5Bx%5D");
}

class CoverFolder : public ::testing::Test {
 protected:
  FakeAdapter adapter;  // points coverFolder into a private folder

  // Counts files, folders and leftovers alike, without looking into subfolders.
  static std::size_t entries() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(coverFolder), {}));
  }
  // An entry `age` seconds old.
  static fs::path old(const std::string& name, int age) {
    const auto path = coverFolder / name;
    std::ofstream(path) << name;
    // The date is set by hand, because files written in quick succession would be too close in age
    // to test which one is pruned.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }
};

TEST_F(CoverFolder, StoresTheBytesUnderTheirHash) {
  const std::string bytes = "\xFF\xD8jpeg bytes";
  const auto url = saveCover(bytes, "image/jpeg");
  // The name comes from the content, so equal images with the same extension share one file.
  const auto file = coverFolder / (hex(fnv(bytes)) + ".jpg");
  EXPECT_EQ(url, fileUrl(file));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(CoverFolder, ExistingFileIsNotRewritten) {
  const std::string bytes = "\x89PNG";
  const auto file = coverFolder / (hex(fnv(bytes)) + ".png");
  // The content differs from the image on purpose: if saveCover wrote again, "kept" would be gone.
  std::ofstream(file) << "kept";
  EXPECT_EQ(saveCover(bytes, ""), fileUrl(file));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(CoverFolder, NothingStoredWithoutDataOrFolder) {
  EXPECT_EQ(saveCover("", "image/png"), "");
  EXPECT_EQ(entries(), 0u);
  const auto folder = coverFolder;
  coverFolder.clear();
  EXPECT_EQ(saveCover("bytes", ""), "");
  // The folder does not exist, and the empty URL shows that saveCover does not create it.
  coverFolder = folder / "missing";
  EXPECT_EQ(saveCover("bytes", ""), "");  // the write fails
  coverFolder = folder;
  EXPECT_EQ(entries(), 0u);
}

TEST_F(CoverFolder, KeepsTheFortyNewestOfFortyOne) {
  // The ages run from 100 seconds for entry0 to 139 for entry39, so a higher number means an older
  // file.
  for (int i = 0; i < 40; ++i) old("entry" + std::to_string(i), 100 + i);
  fs::create_directory(coverFolder / "sub");  // folders count and go alike
  // One hour makes the folder older than the files, so it is the entry that must go when the new
  // image brings the count to 41.
  fs::last_write_time(coverFolder / "sub",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::remove(coverFolder / "entry39");  // 39 files and the folder: 40 before the write
  const auto url = saveCover("new image", "");
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(entries(), 40u);
  EXPECT_FALSE(fs::exists(coverFolder / "sub"));  // the oldest
  // The oldest remaining file, at 138 seconds; its presence shows that pruning stopped after one
  // entry.
  EXPECT_TRUE(fs::exists(coverFolder / "entry38"));
  EXPECT_TRUE(fs::exists(coverFolder / (hex(fnv(std::string("new image"))) + ".img")));
}

TEST_F(CoverFolder, PrunesNothingAtForty) {
  // 39 files and the new image make exactly 40, which is still within the limit.
  for (int i = 0; i < 39; ++i) old("entry" + std::to_string(i), 100 + i);
  ASSERT_FALSE(saveCover("new image", "").empty());
  EXPECT_EQ(entries(), 40u);
  EXPECT_TRUE(fs::exists(coverFolder / "entry38"));
}

TEST_F(CoverFolder, EqualDatesKeepListingOrder) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(old("same" + std::to_string(i), 50));
  std::vector<fs::path> listed;
  // Directory order is unspecified, so the listing is taken before pruning and the expected
  // survivors are its first three entries, whatever their names.
  for (const auto& entry : fs::directory_iterator(coverFolder)) listed.push_back(entry.path());
  pruneFolder(coverFolder, 3);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(fs::exists(listed[i]), i < 3) << listed[i];
  }
}

// The artwork step of the record, driven through take().
class Artwork : public ::testing::Test {
 protected:
  // These tests do not call start(); payloads reach the follower through take() on the test's own
  // thread.
  NowPlayingSetting setting;

  std::string coverField(const std::string& payload) {
    setting.nowPlaying->take(dataLine(payload));
    const auto record = setting.nowPlaying->read();
    return record.empty() ? "<none>" : fields(record[0])[6];
  }
  static std::string song(const std::string& title, const std::string& art,
                          const std::string& type = "") {
    // The artwork text goes into the JSON unescaped, so a test can place a JSON escape in it.
    return R"({"title":")" + title + R"(","artworkData":")" + art + R"(","artworkMimeType":")" +
           type + R"("})";
  }
};

TEST_F(Artwork, OneDecodeAndWritePerArtworkText) {
  const std::string image = "\xFF\xD8 first image";
  const auto file = coverFolder / (hex(fnv(image)) + ".jpg");
  EXPECT_EQ(coverField(song("A", encodeBase64(image))), fileUrl(file));
  ASSERT_TRUE(fs::exists(file));
  // Deleting the file makes a second write visible: if a repeat of the same text stored the image
  // again, the file would be back.
  fs::remove(file);
  // The same text again, for the same song, is not decoded nor stored again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(coverField(song("A", encodeBase64(image))), fileUrl(file));
  EXPECT_FALSE(fs::exists(file));
  // Another song with the same image takes the artwork step again.
  EXPECT_EQ(coverField(song("B", encodeBase64(image))), fileUrl(file));
  EXPECT_TRUE(fs::exists(file));
}

// Three kinds of bad text follow a good one for the same song: characters outside the alphabet,
// lost padding, and a line break, which the payload carries as a JSON escape. In each case the URL
// of the first image must remain.
TEST_F(Artwork, UndecodableTextKeepsTheEarlierCover) {
  const std::string image = "\x89PNG image";
  const auto url = coverField(song("A", encodeBase64(image)));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(coverField(song("A", "not base64!")), url);
  const auto padded = encodeBase64("abcd");                    // "YWJjZA=="
  EXPECT_EQ(coverField(song("A", padded.substr(0, 6))), url);  // padding missing
  EXPECT_EQ(coverField(song("A", "YWJj\\nZA==")), url);        // a line break inside
}

TEST_F(Artwork, NewSongStartsWithoutCover) {
  ASSERT_FALSE(coverField(song("A", encodeBase64("img"))).empty());
  // The title changes and the payload has no artwork, so the cover of song A must not carry over.
  EXPECT_EQ(coverField(R"({"title":"B"})"), "");
  // An empty artwork text equals the emptied one: nothing happens.
  EXPECT_EQ(coverField(song("C", "")), "");
  // The one file is song A's image; the two later songs stored nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(coverFolder), {}), 1);
}

TEST_F(Artwork, ChangeOfPlayerAloneKeepsTheCover) {
  const auto url = coverField(R"({"title":"A","bundleIdentifier":"one","artworkData":")" +
                              encodeBase64("img") + R"("})");
  ASSERT_FALSE(url.empty());
  // The title is the same and only the player differs, so this counts as the same song and its
  // cover stays although the payload brings no artwork.
  EXPECT_EQ(coverField(R"({"title":"A","bundleIdentifier":"two"})"), url);
}

TEST_F(Artwork, TypeHintChoosesPng) {
  // The bytes alone would give jpg, so the png name proves that the MIME type reaches the choice
  // of extension.
  const std::string image = "\xFF\xD8 bytes";
  EXPECT_EQ(coverField(song("A", encodeBase64(image), "image/png")),
            fileUrl(coverFolder / (hex(fnv(image)) + ".png")));
}

}  // namespace
}  // namespace tunelark::test
