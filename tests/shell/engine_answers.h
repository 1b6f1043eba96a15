/*
 * Converts between VTR values and message bodies, so that a scripted responder can read a request
 * and build its reply as nested dictionaries.
 */
#pragma once

// MessagePack answers and decoded requests for tests that script an engine.

#include <string>

#include "orvanel/testing/test_engine.h"
#include "vtr/value.h"
#include "vtr/wire.h"

namespace orvanel::testing {

inline ScriptedAnswer answer(const VTR::Value& value) {
  msgpack::sbuffer buffer;
  VTR::encode_value(value, buffer);
  // The length is passed along because MessagePack data may contain zero bytes.
  return {200, std::string(buffer.data(), buffer.size())};
}

// A repeated key keeps its last entry.
inline VTR::Value dict(std::initializer_list<std::pair<const char*, VTR::Value>> entries) {
  VTR::Value value = VTR::Value::empty_dict();
  for (const auto& [key, entry] : entries) value[key] = entry;
  return value;
}

inline VTR::Value decoded(const RecordedRequest& request) {
  return VTR::decode_body(request.body.data(), request.body.size());
}

}  // namespace orvanel::testing
