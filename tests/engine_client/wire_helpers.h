/*
 * Helpers that turn a VTR::Value into a scripted MessagePack answer and a recorded request body
 * back into a Value.
 */
#pragma once

#include <msgpack.hpp>

#include <string>

#include "orvanel/testing/test_engine.h"
#include "vtr/value.h"
#include "vtr/wire.h"

namespace orvanel::testing {

inline std::string msgpack_of(const VTR::Value& value) {
  msgpack::sbuffer buffer;
  VTR::encode_value(value, buffer);
  // Built from pointer and length because encoded bytes may include zeros, which would cut a C
  // string short.
  return std::string(buffer.data(), buffer.size());
}

inline VTR::Value decoded(const RecordedRequest& request) {
  return VTR::decode_body(request.body.data(), request.body.size());
}

// A Dict from key/value pairs, for short answers.
inline VTR::Value dict(std::initializer_list<std::pair<const char*, VTR::Value>> entries) {
  VTR::Value d = VTR::Value::empty_dict();
  for (const auto& [key, value] : entries) d[key] = value;
  return d;
}

inline ScriptedAnswer ok(const VTR::Value& answer) {
  return {200, msgpack_of(answer), {}, false};
}

}  // namespace orvanel::testing
