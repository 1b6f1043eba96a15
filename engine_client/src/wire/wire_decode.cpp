#include <cstdint>
#include <string_view>

#include "image_dict.h"
#include "little_endian.h"
#include "orvanel/diagnostics/console.h"
#include "vtr/image.h"
#include "vtr/wire.h"

namespace VTR {

namespace {

constexpr std::string_view kTypeKey = "VTR_Dict_Type";

std::string_view str_of(const msgpack::object& o) {
  return {o.via.str.ptr, o.via.str.size};
}

bool is_str(const msgpack::object& o, std::string_view text) {
  return o.type == msgpack::type::STR && str_of(o) == text;
}

// The first "VTR_Dict_Type" entry holding a str decides, in wire order.
bool tagged_as_image(const msgpack::object_map& map) {
  for (std::uint32_t i = 0; i < map.size; ++i) {
    const msgpack::object_kv& kv = map.ptr[i];
    if (is_str(kv.key, kTypeKey) && kv.val.type == msgpack::type::STR) {
      return str_of(kv.val) == "Image";
    }
  }
  return false;
}

const Value& entry(const Value::Dict& d, std::string_view key) {
  auto it = d.find(key);
  return it == d.end() ? Value::none() : it->second;
}

std::uint16_t low16_or_zero(const Value& v) {
  return v.kind() == Value::Kind::Int ? static_cast<std::uint16_t>(v.integer()) : 0;
}

float narrowed_or_one(const Value& v) {
  return v.kind() == Value::Kind::Float ? static_cast<float>(v.number()) : 1.0f;
}

std::vector<std::uint8_t> copy_bytes(const msgpack::object_bin& bin, PixelPool* pool) {
  if (pool != nullptr && bin.size >= PixelPool::kMinKeptBytes) {
    return pool->bytes_from(bin.ptr, bin.size);
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(bin.ptr);
  return std::vector<std::uint8_t>(p, p + bin.size);
}

std::vector<float> copy_floats(const msgpack::object_bin& bin, PixelPool* pool) {
  const std::size_t count = bin.size / 4;  // 1 to 3 trailing bytes are ignored
  if (pool != nullptr && bin.size >= PixelPool::kMinKeptBytes) {
    return pool->floats_from(bin.ptr, count);
  }
  std::vector<float> samples(count);
  detail::copy_le_floats(samples.data(), bin.ptr, count);
  return samples;
}

std::vector<float> numbers_of(const msgpack::object_array& array) {
  std::vector<float> samples;
  samples.reserve(array.size);
  for (std::uint32_t i = 0; i < array.size; ++i) {
    const msgpack::object& e = array.ptr[i];
    switch (e.type) {
      case msgpack::type::POSITIVE_INTEGER:
        // Read as the signed 64-bit Int it decodes to.
        samples.push_back(static_cast<float>(static_cast<std::int64_t>(e.via.u64)));
        break;
      case msgpack::type::NEGATIVE_INTEGER:
        samples.push_back(static_cast<float>(e.via.i64));
        break;
      case msgpack::type::FLOAT32:
      case msgpack::type::FLOAT64:
        samples.push_back(static_cast<float>(e.via.f64));
        break;
      default:
        break;
    }
  }
  return samples;
}

// The canonical image dict for a map recognised as an image. `fields` holds
// the decoded entries other than "pixels"; `pixels` is the raw object of the
// last "pixels" entry, if any, so the samples are copied exactly once.
Value image_dict(const Value::Dict& fields, const msgpack::object* pixels, PixelPool* pool) {
  Image image;
  image.width = low16_or_zero(entry(fields, "width"));
  image.height = low16_or_zero(entry(fields, "height"));
  image.channels = low16_or_zero(entry(fields, "channels"));
  image.bit_depth = low16_or_zero(entry(fields, "bit_depth"));
  image.rowbytes = low16_or_zero(entry(fields, "rowbytes"));
  image.pix_aspect_ratio = narrowed_or_one(entry(fields, "pix_aspect_ratio"));
  image.downsample = narrowed_or_one(entry(fields, "downsample"));

  // The depth test looks at 32 bits of the integer, before it is cut to 16.
  const Value& depth = entry(fields, "bit_depth");
  const bool byte_samples =
      depth.kind() == Value::Kind::Int && static_cast<std::uint32_t>(depth.integer()) == 8;
  const bool is_bin = pixels != nullptr && pixels->type == msgpack::type::BIN;
  if (byte_samples) {
    if (is_bin) {
      image.pixels = copy_bytes(pixels->via.bin, pool);
    } else {
      orvanel::diagnostics::console_line("Error: pixels is not a binary");
    }
  } else if (is_bin) {
    image.pixels = copy_floats(pixels->via.bin, pool);
  } else if (pixels != nullptr && pixels->type == msgpack::type::ARRAY) {
    image.pixels = numbers_of(pixels->via.array);
  } else {
    orvanel::diagnostics::console_line("Error: pixels is not a binary or array");
  }
  return std::move(image).to_value();
}

Value decode_map(const msgpack::object_map& map, PixelPool* pool) {
  const bool tagged = tagged_as_image(map);
  Value::Dict d;
  const msgpack::object* pixels = nullptr;
  for (std::uint32_t i = 0; i < map.size; ++i) {
    const msgpack::object_kv& kv = map.ptr[i];
    if (kv.key.type != msgpack::type::STR) continue;  // only text keys exist in a Dict
    const std::string_view key = str_of(kv.key);
    if (key == "pixels") {
      pixels = &kv.val;  // decided below, once the map's shape is known
      continue;
    }
    d.insert_or_assign(std::string(key), decode_value(kv.val, pool));
  }
  const bool image_shape = pixels != nullptr && d.contains("width") && d.contains("height") &&
                           d.contains("channels") && d.contains("bit_depth");
  if (tagged || image_shape) return image_dict(d, pixels, pool);
  if (pixels != nullptr) d.insert_or_assign("pixels", decode_value(*pixels, pool));
  return Value(std::move(d));
}

}  // namespace

Value decode_value(const msgpack::object& o, PixelPool* pool) {
  switch (o.type) {
    case msgpack::type::NIL:
      return Value();
    case msgpack::type::BOOLEAN:
      return Value(o.via.boolean);
    case msgpack::type::POSITIVE_INTEGER:
      // Above the int64 range the 64 bits are kept and read as negative.
      return Value(static_cast<std::int64_t>(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
      return Value(o.via.i64);
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return Value(o.via.f64);
    case msgpack::type::STR:
      return Value(str_of(o));
    case msgpack::type::BIN:
      return Value(copy_bytes(o.via.bin, pool));
    case msgpack::type::ARRAY: {
      Value::List list;
      list.reserve(o.via.array.size);
      for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
        list.push_back(decode_value(o.via.array.ptr[i], pool));
      }
      return Value(std::move(list));
    }
    case msgpack::type::MAP:
      return decode_map(o.via.map, pool);
    case msgpack::type::EXT:
    default:
      return Value();
  }
}

msgpack::unpack_limit body_limits(std::size_t body_size) {
  // Every element takes at least one byte of the body and every map entry two,
  // so an honest body never declares more than this. A forged header claiming
  // billions of elements is refused before anything is allocated for it.
  return msgpack::unpack_limit(/*array=*/body_size, /*map=*/body_size / 2, /*str=*/body_size,
                               /*bin=*/body_size, /*ext=*/body_size,
                               /*depth=*/kMaxNestingDepth);
}

msgpack::object_handle unpack_body(const char* data, std::size_t size) {
  // Strings and bins point into the body instead of being copied into the
  // zone: decoding copies them once, straight into their final storage.
  auto reference_all = [](msgpack::type::object_type, std::size_t, void*) { return true; };
  return msgpack::unpack(data, size, reference_all, nullptr, body_limits(size));
}

Value decode_body(const char* data, std::size_t size, PixelPool* pool, std::size_t element_budget) {
  check_element_budget(data, size, element_budget);
  const msgpack::object_handle handle = unpack_body(data, size);
  return decode_value(handle.get(), pool);
}

}  // namespace VTR
