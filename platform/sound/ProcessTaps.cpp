/*
 * Searches dictionaries front to back, so the first of two equal keys counts. textAt() builds on
 * lookUp() and gives null both for an absent key and for a value of another type; the results
 * point into the dictionary.
 */
#include "platform/sound/ProcessTaps.hpp"

namespace tunelark::platform {

PropertyValue::~PropertyValue() = default;

CATapDescription CATapDescription::stereoGlobalTapButExcludeProcesses(std::vector<int> processes) {
  CATapDescription description;
  description.excluded_ = std::move(processes);
  return description;
}

const PropertyValue* lookUp(const PropertyDictionary& dictionary, const std::string& key) {
  for (const auto& [name, value] : dictionary) {
    if (name == key) return &value;
  }
  return nullptr;
}

const std::string* textAt(const PropertyDictionary& dictionary, const std::string& key) {
  const auto* value = lookUp(dictionary, key);
  return value == nullptr ? nullptr : std::get_if<std::string>(&value->value);
}

}  // namespace tunelark::platform
