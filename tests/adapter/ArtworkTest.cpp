/*
 * Checks how artwork is recognised and read, from raw bytes up to the store. Bytes become artwork
 * only if their signature is a known image type and their size is within the limit, and they are
 * then kept as base64. URLs are first sorted by kind, after which a file URL gives a local path
 * and a data URL gives its bytes. The last tests use real files in a temporary folder and end with
 * the store, which must answer a repeated lookup from memory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "adapter/ArtworkStore.hpp"
#include "adapter/core/Artwork.hpp"
#include "base/Base64.hpp"
#include "support/Run.hpp"

namespace tunelark::adapter {
namespace {

using namespace std::string_literals;

// These are only the opening bytes of each format, not complete images: the code under test looks
// at signatures and does not decode pictures. The zero bytes survive because of the s suffix.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
const std::string kGif = "GIF89a\x01\0\x01\0"s;
// The type stands at offset 8, after "RIFF" and four size bytes. The riffButWave case has the same
// first eight bytes, so a check of "RIFF" alone would accept it.
const std::string kWebp = "RIFF\x24\0\0\0WEBPVP8 "s;

struct Signature {
  std::string name;
  std::string bytes;
  // Empty means that the bytes must be refused as artwork.
  std::optional<std::string> mime;
};

class SignatureTest : public ::testing::TestWithParam<Signature> {};

TEST_P(SignatureTest, OnlyKnownImagesAreArtwork) {
  EXPECT_EQ(imageMimeType(GetParam().bytes), GetParam().mime);
  const auto art = artworkFrom(GetParam().bytes);
  EXPECT_EQ(art.has_value(), GetParam().mime.has_value());
  if (art) {
    // Decoding gives back the input, so the base64 holds the bytes unchanged, zero bytes included.
    EXPECT_EQ(decodeBase64Lenient(art->base64), GetParam().bytes);
  }
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores and wants each to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureTest,
    ::testing::Values(Signature{"png", kPng, "image/png"}, Signature{"jpeg", kJpeg, "image/jpeg"},
                      Signature{"gif87", "GIF87a.."s, "image/gif"},
                      Signature{"gif89", kGif, "image/gif"}, Signature{"webp", kWebp, "image/webp"},
                      Signature{"riffButWave", "RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
                      Signature{"truncatedPng", "\x89PNG\r\n"s, std::nullopt},
                      Signature{"text", "<html>not an image</html>", std::nullopt},
                      Signature{"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
                      Signature{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ArtworkSizeTest, SixteenMebibytesIsTheLimit) {
  // Begins with a valid signature, so only the size can decide. Exactly the limit is accepted and
  // one byte more is refused.
  std::string bytes = kPng;
  bytes.resize(kMaxArtworkBytes, 'x');
  EXPECT_TRUE(artworkFrom(bytes));
  bytes.push_back('x');
  EXPECT_FALSE(artworkFrom(bytes));
}

struct Url {
  std::string url;
  ArtSource source;
  // Empty for anything but a file, and also for a file URL that gives no usable local path.
  std::optional<std::string> path;
};

class UrlTest : public ::testing::TestWithParam<Url> {};

TEST_P(UrlTest, KindAndLocalPath) {
  EXPECT_EQ(artSource(GetParam().url), GetParam().source);
  EXPECT_EQ(filePath(GetParam().url), GetParam().path);
}

// Schemes match in any case, and a query or fragment is cut from the path. The host must be empty
// or exactly localhost, so "localhostile" is refused although it begins the same way. Escapes are
// decoded bytewise, %E2%80%99 becoming one apostrophe of three bytes, while %00 and the malformed
// %zz leave no path at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlTest,
    ::testing::Values(Url{"", ArtSource::kNone, std::nullopt},
                      Url{"file:///tmp/cover.png", ArtSource::kFile, "/tmp/cover.png"},
                      Url{"FILE:///tmp/My%20Cover%E2%80%99s.jpg", ArtSource::kFile,
                          "/tmp/My Cover’s.jpg"},
                      Url{"file://localhost/a/b.png", ArtSource::kFile, "/a/b.png"},
                      Url{"file:///a/b.png?size=large#x", ArtSource::kFile, "/a/b.png"},
                      Url{"file://otherhost/a/b.png", ArtSource::kFile, std::nullopt},
                      Url{"file://localhostile/a.png", ArtSource::kFile, std::nullopt},
                      Url{"file:///a%00b.png", ArtSource::kFile, std::nullopt},
                      Url{"file:///a%zzb.png", ArtSource::kFile, std::nullopt},
                      Url{"data:image/png;base64,AAAA", ArtSource::kData, std::nullopt},
                      Url{"http://127.0.0.1/c.jpg", ArtSource::kHttp, std::nullopt},
                      Url{"HTTPS://example.org/c.jpg", ArtSource::kHttp, std::nullopt},
                      Url{"ftp://example.org/c.jpg", ArtSource::kUnsupported, std::nullopt},
                      Url{"/tmp/cover.png", ArtSource::kUnsupported, std::nullopt}));

TEST(DataUrlTest, Base64AndPercentEncodedBodies) {
  EXPECT_EQ(dataBytes("data:image/png;base64," + encodeBase64(kPng)), kPng);
  // Percent escapes are undone before the base64: %4F is "O", so the body becomes R0lGODlh, which
  // decodes to GIF89a. The base64 mark is accepted in capitals and without a media type.
  EXPECT_EQ(dataBytes("data:;BASE64,R0lG%4FDlh"), "GIF89a");
  EXPECT_EQ(dataBytes("data:text/plain,a%20b"), "a b");
  EXPECT_FALSE(dataBytes("data:image/png;base64"));  // no comma
  EXPECT_FALSE(dataBytes("data:image/png;base64,@@@@"));
}

class ArtworkFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = folder_.path() / name;
    // Binary mode keeps the bytes as they are, and the temporary stream closes the file before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  test::TempFolder folder_;
};

TEST_F(ArtworkFileTest, ReadsImageFilesOnly) {
  const auto art = artworkFromFile(write("c.jpg", kJpeg));
  ASSERT_TRUE(art);
  EXPECT_EQ(art->mimeType, "image/jpeg");
  EXPECT_EQ(decodeBase64Lenient(art->base64), kJpeg);
  EXPECT_FALSE(artworkFromFile(write("c.txt", "hello")));
  EXPECT_FALSE(artworkFromFile((folder_.path() / "missing.png").string()));
  EXPECT_FALSE(artworkFromFile(folder_.path().string()));  // a folder
}

TEST_F(ArtworkFileTest, AFileOverTheLimitIsNotRead) {
  std::string big = kPng;
  // One byte over the limit behind a valid PNG signature, so the size is the only ground for
  // refusing it.
  big.resize(kMaxArtworkBytes + 1, 'x');
  EXPECT_FALSE(artworkFromFile(write("big.png", big)));
}

TEST_F(ArtworkFileTest, StoreReadsEachUrlOnce) {
  const auto path = write("c.png", kPng);
  ArtworkStore store([] {});
  const std::string url = "file://" + path;
  const auto first = store.lookup(url);
  // A file is known at the first lookup, with no waiting or collect() as for http.
  ASSERT_TRUE(first.known);
  ASSERT_TRUE(first.artwork);
  // With the file gone, a second read could not succeed, so an equal answer must come from what
  // the store remembers.
  std::filesystem::remove(path);
  const auto second = store.lookup(url);
  EXPECT_TRUE(second.known);
  EXPECT_EQ(second.artwork, first.artwork) << "a second lookup must not read the file again";
}

}  // namespace
}  // namespace tunelark::adapter
