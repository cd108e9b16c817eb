/*
 * Stores cover images in files named after a hash of their bytes and gives their URLs. saveCover()
 * works out the path with coverFile() and passes it to saveCoverAt(), which writes only when
 * nothing stands there, then prunes the folder and builds the URL. A caller that already has the
 * path can start at saveCoverAt().
 */
#include "nowplaying/Cover.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include "output/Values.hpp"
#include "platform/system/Files.hpp"
#include "process/Process.hpp"

namespace tunelark {

namespace fs = std::filesystem;

std::string_view coverExtension(std::string_view bytes, std::string_view type) {
  // The stated type wins over the bytes: JPEG data sent as "image/png" is named "png".
  if (type.find("png") != std::string_view::npos) return "png";
  // Where char is signed, 0x89 would be negative and never match, hence the casts.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x89 &&
      static_cast<unsigned char>(bytes[1]) == 0x50) {
    return "png";
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8) {
    return "jpg";
  }
  return "img";
}

std::string fileUrl(const fs::path& path) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || kKept.find(c) != std::string_view::npos;
    if (plain) {
      url.push_back(c);
    } else {
      url.push_back('%');
      // The two halves of the byte index the digits: a space, 0x20, becomes "%20". The percent
      // sign is not among the kept characters, so it turns into "%25" and cannot be mistaken for
      // an escape.
      url.push_back(kDigits[byte >> 4]);
      url.push_back(kDigits[byte & 0x0F]);
    }
  }
  return url;
}

void pruneFolder(const fs::path& folder, std::size_t keep) {
  auto entries = platform::listFolder(folder);
  if (!entries || entries->size() <= keep) return;
  std::stable_sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
    const auto oldest = std::numeric_limits<std::int64_t>::min();
    return a.modified.value_or(oldest) > b.modified.value_or(oldest);
  });
  // With 42 entries and `keep` 40, those at 40 and 41 go, the two oldest. One that cannot be
  // removed does not stop the others.
  for (std::size_t i = keep; i < entries->size(); ++i) {
    std::error_code ignored;
    fs::remove_all((*entries)[i].path, ignored);
  }
}

fs::path coverFile(std::string_view bytes, std::string_view type) {
  return coverFolder / (hex(fnv(bytes)) + "." + std::string(coverExtension(bytes, type)));
}

std::string saveCover(std::string_view bytes, std::string_view type) {
  if (bytes.empty() || coverFolder.empty()) return {};
  return saveCoverAt(coverFile(bytes, type), bytes);
}

std::string saveCoverAt(const fs::path& file, std::string_view bytes) {
  // Checked here too, as this can be called without saveCover(); an empty coverFolder would have
  // made coverFile() give a path relative to the working folder.
  if (bytes.empty() || coverFolder.empty()) return {};
  std::error_code error;
  // An existing file is not rewritten, so it keeps the modification time that pruneFolder() sorts
  // by.
  if (fs::exists(file, error)) return fileUrl(file);
  if (!platform::writeFileAtomically(file, bytes)) return {};
  // Only a new file makes the folder grow, so pruning waits for a successful write.
  pruneFolder(coverFolder, kCoversKept);
  return fileUrl(file);
}

}  // namespace tunelark
