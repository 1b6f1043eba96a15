/*
 * Builds synthetic images and packs them as msgpack. make_image fills a picture of a given Frame,
 * render_args wraps it as a request's arguments, and answer_bytes wraps the same picture as a
 * result. Both patterns depend only on the sample index, so repeated runs send identical bytes.
 */
#pragma once

// The frames the transport benchmarks send through call_plugin, and the
// bytes of the engine's answer for each.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vtr/image.h"
#include "vtr/value.h"
#include "vtr/wire.h"

namespace bench {

struct Frame {
  const char* name;
  std::uint16_t width, height, bit_depth;
  int warm_up, measured;
};

inline constexpr Frame kFrames[] = {
    {"1920x1080 RGB 8-bit", 1920, 1080, 8, 5, 31},
    {"3840x2160 RGB 8-bit", 3840, 2160, 8, 3, 15},
    {"3840x2160 RGB float", 3840, 2160, 32, 2, 9},
};

inline VTR::Image make_image(const Frame& f) {
  // The row size must fit 16 bits: the widest row here, 3840 RGB floats, is 3840 * 3 * 4 = 46080
  // bytes.
  const std::uint16_t rowbytes =
      static_cast<std::uint16_t>(f.width * 3 * (f.bit_depth == 8 ? 1 : 4));
  VTR::Image image(f.width, f.height, 3, f.bit_depth, 1.0f, rowbytes, 1.0f);
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&image.pixels)) {
    for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7);
  } else {
    auto& floats = std::get<std::vector<float>>(image.pixels);
    // Ramps from 0 to 1 inclusive and starts over every 1000 samples.
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i % 1000) / 999;
  }
  return image;
}

inline VTR::Value render_args(VTR::Value image) {
  VTR::Value args = VTR::Value::empty_dict();
  args["image"] = std::move(image);
  VTR::Value& params = args["params"];
  params["model"] = 1;
  params["face_mode"] = 1;
  params["output"] = 1;
  // params is a reference into args and is last used above, before this key is added.
  args["instance_id"] = "2b6f1c3e-4a5d-4e6f-8a7b-9c0d1e2f3a4b";
  return args;
}

inline std::string msgpack_of(const VTR::Value& value) {
  msgpack::sbuffer buffer;
  VTR::encode_value(value, buffer);
  return std::string(buffer.data(), buffer.size());
}

// What the echo engine answers: the frame itself as the result's image.
inline std::string answer_bytes(const VTR::Value& image) {
  VTR::Value answer = VTR::Value::empty_dict();
  answer["result"]["image"] = image;
  return msgpack_of(answer);
}

}  // namespace bench
