/*
 * Loads the client library at run time and fills a table of its functions by name, kept for the
 * whole process. The first call of pulseLibrary() or pulse() does the loading; later calls read
 * the stored result, a failure included.
 */
#include "platform/sound/pulse/PulseLibrary.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace tunelark::platform::pulse {

namespace {

struct Loaded {
  std::unique_ptr<const PulseLibrary> library;
  std::string why;
};

Loaded& loaded() {
  // A function-local static is initialised once even when threads race to it; the others wait for
  // the first load to end.
  static Loaded once = [] {
    Loaded result;
    result.library = loadPulseLibrary(kPulseLibraryFile, result.why);
    return result;
  }();
  return once;
}

}  // namespace

std::unique_ptr<const PulseLibrary> loadPulseLibrary(const char* file, std::string& why) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    why = "the PulseAudio client library would not load (" +
          std::string(error != nullptr ? error : file) + ")";
    return nullptr;
  }
  auto library = std::make_unique<PulseLibrary>();
  const char* missing = nullptr;
  const auto find = [&](auto& entry, const char* name) {
    using Function = std::remove_reference_t<decltype(entry)>;
    entry = reinterpret_cast<Function>(dlsym(handle, name));
    // Only the first missing name is kept for the message; the lookup still runs through the rest.
    if (entry == nullptr && missing == nullptr) missing = name;
  };
#define TL_PULSE_FIND(name) find(library->name, #name);
  TL_PULSE_FUNCTIONS(TL_PULSE_FIND)
#undef TL_PULSE_FIND
  if (missing != nullptr) {
    why = "the PulseAudio client library " + std::string(file) + " lacks " + missing;
    dlclose(handle);
    return nullptr;
  }
  return library;
}

const PulseLibrary* pulseLibrary(std::string& why) {
  const Loaded& once = loaded();
  if (once.library == nullptr) why = once.why;
  return once.library.get();
}

const PulseLibrary& pulse() {
  return *loaded().library;
}

}  // namespace tunelark::platform::pulse
