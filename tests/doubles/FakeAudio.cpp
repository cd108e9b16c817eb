/*
 * Answers audio calls from values a test has set and records what the caller asked for. Property
 * queries look up answers_ by object, selector and scope; an address without an answer gives
 * kAudioUnknownProperty. Calls that make, start, stop or destroy something append a line to log
 * before they return a status. FakeEngine writes to the same log and fields, so a single list
 * shows the order of calls across both. Blocks handed over are stored here for a test to run by
 * hand.
 */
#include "doubles/FakeAudio.hpp"

#include <algorithm>
#include <cstring>

namespace tunelark::test {

using namespace platform;

void FakeAudio::set(AudioObjectID object, std::uint32_t selector, std::uint32_t scope,
                    Answer answer) {
  // Assignment replaces an earlier answer for the same address, so a test can change its script
  // midway.
  answers_[{object, selector, scope}] = std::move(answer);
}

void FakeAudio::fail(AudioObjectID object, std::uint32_t selector, OSStatus status,
                     std::uint32_t scope) {
  Answer answer;
  // Both property queries return a nonzero status before they look at the data, so the bytes can
  // stay empty.
  answer.status = status;
  set(object, selector, scope, answer);
}

void FakeAudio::setId(AudioObjectID object, std::uint32_t selector, AudioObjectID id) {
  Answer answer;
  answer.bytes.resize(4);
  // Stored as the raw bytes of the id in host order, the form in which getPropertyData copies it
  // out.
  std::memcpy(answer.bytes.data(), &id, 4);
  set(object, selector, kScopeGlobal, answer);
}

void FakeAudio::setString(AudioObjectID object, std::uint32_t selector,
                          std::optional<std::string> text) {
  Answer answer;
  answer.isString = true;
  // An absent text is still a successful answer: the caller gets status 0 and a null reference.
  // Use fail() to script an error status.
  answer.text = std::move(text);
  set(object, selector, kScopeGlobal, answer);
}

// The UID is derived from the name, so "Speaker" gets "Speaker-uid". With several outputs, the
// last one added with makeDefault is the default.
void FakeAudio::addOutput(AudioObjectID id, const std::string& name, bool makeDefault) {
  setString(id, kSelectorName, name);
  setString(id, kSelectorUID, name + "-uid");
  if (makeDefault) setId(kAudioObjectSystemObject, kSelectorDefaultOutput, id);
}

void FakeAudio::addInput(AudioObjectID id, const std::string& name, bool makeDefault) {
  setString(id, kSelectorName, name);
  setString(id, kSelectorUID, name + "-uid");
  if (makeDefault) setId(kAudioObjectSystemObject, kSelectorDefaultInput, id);
}

// The answer is filed under the value nextTap has now. A test that changes nextTap must do so
// before this call, or the new tap has no format.
void FakeAudio::setTapFormat(const AudioStreamBasicDescription& format) {
  Answer answer;
  answer.bytes.resize(sizeof format);
  std::memcpy(answer.bytes.data(), &format, sizeof format);
  set(nextTap, kSelectorTapFormat, kScopeGlobal, answer);
}

// The address's element takes no part in the lookup. The pointer refers into answers_, so it is
// good until that entry is replaced.
const FakeAudio::Answer* FakeAudio::find(AudioObjectID object,
                                         const AudioObjectPropertyAddress& address) const {
  auto found = answers_.find({object, address.mSelector, address.mScope});
  return found == answers_.end() ? nullptr : &found->second;
}

OSStatus FakeAudio::getPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress& address,
                                        std::uint32_t /*qualifierSize*/, const void* /*qualifier*/,
                                        std::uint32_t& size) {
  const Answer* answer = find(object, address);
  if (answer == nullptr) return kAudioUnknownProperty;
  if (answer->status != 0) return answer->status;
  // dataSize lets a script report a size that differs from the data getPropertyData then delivers,
  // as when a property changes between the two calls.
  size = answer->dataSize.value_or(
      answer->isString ? sizeof(StringRef) : static_cast<std::uint32_t>(answer->bytes.size()));
  return 0;
}

OSStatus FakeAudio::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    std::uint32_t /*qualifierSize*/, const void* /*qualifier*/,
                                    std::uint32_t& size, void* data) {
  // Counted before the lookup, so queries that fail are included.
  if (address.mSelector == kSelectorDefaultOutput || address.mSelector == kSelectorDefaultInput) {
    ++defaultQueries;
  }
  const Answer* answer = find(object, address);
  if (answer == nullptr) return kAudioUnknownProperty;
  if (answer->status != 0) return answer->status;
  if (answer->isString) {
    if (size < sizeof(StringRef)) return kAudioBadPropertySize;
    StringRef reference = answer->text ? createString(*answer->text) : nullptr;
    std::memcpy(data, &reference, sizeof reference);
    size = sizeof reference;
    return 0;
  }
  // A buffer that is too small gets a cut answer and not an error: with room for 2 of 4 bytes, 2
  // are copied, size becomes 2 and the status is 0.
  const auto count = std::min<std::size_t>(size, answer->bytes.size());
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (count > 0) std::memcpy(data, answer->bytes.data(), count);
  size = static_cast<std::uint32_t>(count);
  return 0;
}

OSStatus FakeAudio::createProcessTap(const CATapDescription& description, AudioObjectID& tap) {
  // The log line and the description are recorded before the status check, so a test can inspect a
  // refused attempt too. On failure tap stays untouched and liveTaps does not rise.
  log.push_back("createProcessTap");
  tapDescription = description;
  if (tapStatus != 0) return tapStatus;
  tap = nextTap;
  ++liveTaps;
  return 0;
}

OSStatus FakeAudio::destroyProcessTap(AudioObjectID tap) {
  log.push_back("destroyProcessTap " + std::to_string(tap));
  // The id is not compared with nextTap. The count reaches zero when creations and destructions
  // balance and goes negative after one destruction too many.
  --liveTaps;
  return 0;
}

OSStatus FakeAudio::createAggregateDevice(const PropertyDictionary& description,
                                          AudioObjectID& device) {
  log.push_back("createAggregateDevice");
  aggregateDescription = description;
  // As with taps, a refused attempt leaves its log line and description but no device id and no
  // live count.
  if (aggregateStatus != 0) return aggregateStatus;
  device = nextAggregate;
  ++liveAggregates;
  return 0;
}

OSStatus FakeAudio::destroyAggregateDevice(AudioObjectID device) {
  log.push_back("destroyAggregateDevice " + std::to_string(device));
  --liveAggregates;
  return 0;
}

OSStatus FakeAudio::createIOProcIDWithBlock(std::optional<AudioDeviceIOProcID>& proc,
                                            AudioObjectID device, EventQueue& queue,
                                            AudioDeviceIOBlock block) {
  log.push_back("createIOProcIDWithBlock " + std::to_string(device));
  if (ioProcStatus != 0) return ioProcStatus;
  // A fixed id that later log lines repeat: with the default nextAggregate, starting the device
  // logs "deviceStart 600 77".
  proc = 77;
  ioBlock = std::move(block);
  // Only the address is kept, so the queue must still exist when a test uses ioQueue.
  ioQueue = &queue;
  return 0;
}

OSStatus FakeAudio::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) {
  log.push_back("destroyIOProcID " + std::to_string(device) + " " + std::to_string(proc));
  return 0;
}

OSStatus FakeAudio::deviceStart(AudioObjectID device, AudioDeviceIOProcID proc) {
  log.push_back("deviceStart " + std::to_string(device) + " " + std::to_string(proc));
  return startStatus;
}

OSStatus FakeAudio::deviceStop(AudioObjectID device, AudioDeviceIOProcID proc) {
  log.push_back("deviceStop " + std::to_string(device) + " " + std::to_string(proc));
  return 0;
}

double FakeAudio::deliveryInterval(AudioObjectID /*device*/, AudioDeviceIOProcID /*proc*/) {
  return interval;
}

namespace {

// Holds nothing but a reference to its FakeAudio, which must outlive it. What it records therefore
// stays readable after the engine is destroyed.
class FakeEngine final : public AudioEngine {
 public:
  explicit FakeEngine(FakeAudio& audio) : audio_(audio) {}
  AudioFormat inputFormatForBus(std::uint32_t bus) override {
    audio_.log.push_back("inputFormatForBus " + std::to_string(bus));
    return audio_.inputFormat;
  }
  void installTapOnBus(std::uint32_t bus, std::uint32_t bufferSize, AudioFormat /*format*/,
                       AudioNodeTapBlock block) override {
    audio_.log.push_back("installTapOnBus " + std::to_string(bus));
    audio_.tapBufferSize = bufferSize;
    // removeTapOnBus only logs, so the block stays here after removal and a test can still call it
    // to imitate a late delivery.
    audio_.tapBlock = std::move(block);
  }
  void removeTapOnBus(std::uint32_t bus) override {
    audio_.log.push_back("removeTapOnBus " + std::to_string(bus));
  }
  bool startAndReturnError(std::string& error) override {
    audio_.log.push_back("startEngine");
    if (!audio_.startError) return true;
    // The error text is written on failure alone; on success the caller's string keeps its value.
    error = *audio_.startError;
    return false;
  }
  void stop() override { audio_.log.push_back("stopEngine"); }
  double deliveryInterval() override { return audio_.interval; }

 private:
  FakeAudio& audio_;
};

}  // namespace

std::unique_ptr<AudioEngine> FakeAudio::makeEngine() {
  ++enginesMade;
  return std::make_unique<FakeEngine>(*this);
}

std::optional<AudioObjectID> FakeAudio::knownDefaultDevice(bool output) {
  // Asks are counted even when knowsDefault is false. The lookup below goes through find(), so
  // defaultQueries does not rise.
  ++knownDefaultAsks;
  if (!knowsDefault) return std::nullopt;
  const Answer* answer =
      find(kAudioObjectSystemObject,
           {output ? kSelectorDefaultOutput : kSelectorDefaultInput, kScopeGlobal, kElementMain});
  // A scripted failure or data that is not exactly one four-byte id counts as not knowing the
  // device.
  if (answer == nullptr || answer->status != 0 || answer->bytes.size() != 4) return std::nullopt;
  AudioObjectID id = 0;
  std::memcpy(&id, answer->bytes.data(), 4);
  if (id == kAudioObjectUnknown) return std::nullopt;
  return id;
}

}  // namespace tunelark::test
