// Feeds arbitrary bytes to the client as if they were an engine's answer.
// Beyond the sanitizers' checks it asserts that encoding is stable once a
// value has been through the decoder's normalisation: a decoded value that is
// encoded and decoded again encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "vtr/repr.h"
#include "vtr/wire.h"

namespace {

std::string encode(const VTR::Value& v) {
  msgpack::sbuffer buffer;
  VTR::encode_value(v, buffer);
  return std::string(buffer.data(), buffer.size());
}

// The client's own encoding of a decoded value: the decoder's normalisation
// may have added entries (an image recognised by its shape gets the
// canonical ones), so it may hold more elements than an answer is allowed.
VTR::Value decode(const std::string& body, VTR::PixelPool* pool) {
  return VTR::decode_body(body.data(), body.size(), pool, std::numeric_limits<std::size_t>::max());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VTR::PixelPool pool;
  VTR::Value first;
  try {
    first = VTR::decode_body(reinterpret_cast<const char*>(data), size, &pool);
  } catch (const std::runtime_error&) {
    return 0;  // a parse error is the expected answer to most inputs
  }
  const std::string text = VTR::repr(first);
  if (text.empty()) std::abort();

  // One round may still change a value (a Dict that holds the image tag only
  // by a repeated key becomes an image); after that the bytes must be fixed.
  const std::string once = encode(decode(encode(first), &pool));
  const std::string twice = encode(decode(once, &pool));
  if (once != twice) std::abort();
  pool.recycle(std::move(first));
  return 0;
}
