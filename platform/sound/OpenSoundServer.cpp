/*
 * Picks between PulseAudio and PipeWire and makes the matching server. The overload without
 * arguments reads the environment, tries PipeWire's socket even when a variable already decides,
 * and hands all three findings to chooseSoundBackend(), which touches neither environment nor
 * sockets itself.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sound/AudioPlatform.hpp"

namespace tunelark::platform {

SoundBackend chooseSoundBackend(const char* forced, const char* pulseServer, bool pipeWireAnswers) {
  // Another value, the empty one included, is no error: the next rules decide.
  if (forced != nullptr) {
    const std::string_view name = forced;
    if (name == "pulseaudio") return SoundBackend::kPulseAudio;
    if (name == "pipewire") return SoundBackend::kPipeWire;
  }
  if (pulseServer != nullptr && *pulseServer != '\0') {
    const std::string_view server = pulseServer;
    // "unix:/run/a" and "/run/a" are local and leave the choice to the probe, while "tcp:host"
    // selects PulseAudio at once. front() relies on the check for an empty value above.
    const bool local = server.rfind("unix:", 0) == 0 || server.front() == '/';
    if (!local) return SoundBackend::kPulseAudio;
  }
  return pipeWireAnswers ? SoundBackend::kPipeWire : SoundBackend::kPulseAudio;
}

bool pipeWireAnswers() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  std::string path = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
  if (path.front() != '/') {
    const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') return false;
    path = std::string(folder) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too, so a path exactly as long as sun_path is already refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  // A local connect completes or fails at once, even with a server that is stopped.
  const bool answers =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return answers;
}

std::unique_ptr<SoundServer> makeSoundServer(SoundBackend backend) {
  return backend == SoundBackend::kPipeWire ? makePipeWireSoundServer() : makePulseSoundServer();
}

std::unique_ptr<SoundServer> makeSoundServer() {
  return makeSoundServer(chooseSoundBackend(std::getenv("TUNELARK_SOUND_SERVER"),
                                            std::getenv("PULSE_SERVER"), pipeWireAnswers()));
}

}  // namespace tunelark::platform
