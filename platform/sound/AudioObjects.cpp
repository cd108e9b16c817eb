/*
 * Wraps a text in a heap object handed around as a bare pointer; a null reference reads as empty
 * text.
 */
#include "platform/sound/AudioObjects.hpp"

namespace tunelark::platform {

struct AudioString {
  std::string text;
};

StringRef createString(std::string text) {
  return new AudioString{std::move(text)};
}

std::string stringText(StringRef string) {
  return string == nullptr ? std::string() : string->text;
}

void releaseString(StringRef string) {
  delete string;
}

}  // namespace tunelark::platform
