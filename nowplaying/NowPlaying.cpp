#include "nowplaying/NowPlaying.hpp"

#include "base/LineBuffer.hpp"
#include "nowplaying/Adapter.hpp"
#include "nowplaying/ErrorNote.hpp"
#include "output/Output.hpp"
#include "output/RecordFormat.hpp"
#include "process/Process.hpp"

namespace tunelark {

NowPlaying::NowPlaying(platform::EventQueue& main) : main_(main) {}

void NowPlaying::start() {
  if (!tempFolderRefused.empty()) {
    note("the folder " + tempFolderRefused.string() +
         " cannot be used, this run keeps its files in " + tempFolder.string());
  }
  framework_ = adapterFramework();
  if (!framework_) {
    note(tempFolder.empty() ? std::string("no safe temporary folder for the now-playing adapter")
                            : "no now-playing adapter beside the helper (" + adapterLibrary + ")");
    return;
  }
  follow();
}

void NowPlaying::follow() {
  if (!framework_) return;
  auto child = runAdapter(*framework_, {"stream", "--micros", "--debounce=60"});
  child.setStandardOutput(platform::Sink::pipe);
  child.setStandardError(platform::Sink::pipe);
  const std::weak_ptr<NowPlaying> weak = weak_from_this();
  // The machinery calls each pipe's handler one chunk at a time, so the run's LineBuffer
  // needs no lock. At end of file an unfinished line is dropped with it.
  child.setOutputHandler([weak, lines = LineBuffer{kLineLimit}](std::string_view chunk) mutable {
    const auto dropped = lines.overlong();
    auto complete = lines.add(chunk);
    // A line counts as too long before its line feed arrives, so its note goes before
    // the lines that follow it.
    if (lines.overlong() != dropped) {
      note("the now-playing adapter sent a line longer than 64 MiB; it was dropped");
    }
    for (auto& line : complete) {
      if (auto self = weak.lock()) self->take(line);
      // Each line's memory goes as soon as it is applied (a swap, as assigning an empty
      // string may keep the capacity).
      std::string().swap(line);
    }
  });
  child.setErrorHandler([](std::string_view chunk) {
    for (const auto& line : errorNoteLines(chunk)) note("now-playing adapter: " + line);
  });
  // Runs on the reaper thread: it only schedules, so a reaping never waits for output.
  child.setTerminationHandler([weak](int) {
    if (auto self = weak.lock()) self->followLater();
  });
  std::string why;
  if (!child.launch(why)) {
    if (!launchFailed_) note("the now-playing adapter would not start: " + why);
    launchFailed_ = true;
    // Descriptors, processes and memory come back; anything else would fail again.
    if (child.failureMayPass()) followLater();
    return;
  }
  launchFailed_ = false;
  process_ = std::move(child);
}

void NowPlaying::followLater() {
  main_.after(kRestartDelay, [weak = weak_from_this()] {
    if (auto again = weak.lock()) again->follow();
  });
}

void NowPlaying::take(std::string_view line) {
  auto parsed = platform::parseJson(line);
  if (!parsed) return;
  platform::JsonObject* object = parsed->object();
  if (object == nullptr || object->empty()) return;
  const auto* type = platform::member(*object, "type");
  if (type == nullptr || type->text() == nullptr || *type->text() != "data") return;
  const auto* diffValue = platform::member(*object, "diff");
  const bool diff = diffValue != nullptr && diffValue->boolean().value_or(false);
  // A missing payload, or one of another kind, is an empty object.
  auto* payloadValue = platform::member(*object, "payload");
  platform::JsonObject payload = payloadValue ? payloadValue->takeObject() : platform::JsonObject{};
  auto fresh = prepareCover(payload, diff);

  std::string record;
  {
    const std::lock_guard hold(lock_);
    if (fresh) prepared_ = std::move(*fresh);
    if (!diff) state_.clear();
    // Members apply in order, so a repeated key ends as its last occurrence says.
    for (auto& [key, value] : payload) {
      if (value.isNull()) {
        state_.erase(key);
      } else {
        state_.insert_or_assign(std::move(key), std::move(value));
      }
    }
    auto described = describe();
    if (!described || described->text == last_) return;
    last_ = described->text;
    lastTrack_ = std::move(described->track);
    record = std::move(described->text);
  }
  emit(tagged(kTagNowPlaying, {record}));
}

NowPlaying::State NowPlaying::stateSnapshot() {
  const std::lock_guard hold(lock_);
  return state_;
}

}  // namespace tunelark
