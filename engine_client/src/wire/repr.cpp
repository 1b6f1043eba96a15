/*
 * Renders a Value as one line of printable ASCII in the style of Python's repr. put_value()
 * chooses the format by kind, appends to one shared output string and calls itself for the entries
 * of lists and dicts. Lists, arrays and dicts are shortened once they pass a fixed length, and an
 * image dict becomes a short summary; strings are written in full.
 */
#include "vtr/repr.h"

#include <charconv>
#include <cstddef>
#include <string_view>

namespace VTR {

namespace {

void put_int(std::string& out, std::int64_t n) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminating
  // zero, so r.ptr marks the end of the text.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// printf's %g with 6 significant digits, independent of the global locale.
void put_double(std::string& out, double d) {
  // 1234567.0 becomes 1.23457e+06, and 1.0 becomes 1, which looks the same as the Int 1.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
  out.append(buf, r.ptr);
}

// printf's %f: fixed notation, 6 digits after the point. The largest float
// needs 39 digits before the point.
void put_fixed(std::string& out, float f) {
  // The longest text has 47 characters: a sign, 39 digits, the point and 6 digits.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

void put_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\'';
  for (const char c : s) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '\'':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Escaping works byte by byte, not by character: a UTF-8 é comes out as \xc3\xa9.
        if (b < 0x20 || b > 0x7e) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '\'';
}

// Writes items [0, n) joined by ", ", or the first and last `edge` of them
// around ", ..., N more ..., " when n exceeds `limit`. The middle is never
// visited.
template <typename PutItem>
void put_shortened(std::string& out, std::size_t n, std::size_t limit, std::size_t edge,
                   PutItem put_item) {
  auto put_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (i != from) out += ", ";
      put_item(i);
    }
  };
  // The limit must be at least twice the edge, or the subtraction below could wrap around and the
  // two ranges overlap. With limit 20 and edge 10, 25 items print as the first 10, "5 more" and
  // the last 10.
  if (n <= limit) {
    put_range(0, n);
    return;
  }
  put_range(0, edge);
  out += ", ..., ";
  put_int(out, static_cast<std::int64_t>(n - 2 * edge));
  out += " more ..., ";
  put_range(n - edge, n);
}

// is_image() checks only that the keys exist, so a field may hold another kind; it is then shown
// as 0.
std::int64_t int_or_zero(const Value& v) {
  return v.kind() == Value::Kind::Int ? v.integer() : 0;
}

void put_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      out += "None";
      break;
    case Value::Kind::Bool:
      out += v.boolean() ? "True" : "False";
      break;
    case Value::Kind::Int:
      put_int(out, v.integer());
      break;
    case Value::Kind::Float:
      put_double(out, v.number());
      break;
    case Value::Kind::String:
      put_string(out, v.text());
      break;
    case Value::Kind::Bytes: {
      const auto& bytes = v.bytes();
      out += "array([";
      put_shortened(out, bytes.size(), 20, 10, [&](std::size_t i) { put_int(out, bytes[i]); });
      out += "], dtype=uint8)";
      break;
    }
    case Value::Kind::List: {
      const auto& list = v.list();
      out += '[';
      put_shortened(out, list.size(), 10, 5, [&](std::size_t i) { put_value(out, list[i]); });
      out += ']';
      break;
    }
    case Value::Kind::Dict: {
      // Tested before the general dict form, so the pixels of an image are never printed.
      if (v.is_image()) {
        out += "<Image: ";
        put_int(out, int_or_zero(v.get("width")));
        out += 'x';
        put_int(out, int_or_zero(v.get("height")));
        out += 'x';
        put_int(out, int_or_zero(v.get("channels")));
        out += ", bit_depth=";
        put_int(out, int_or_zero(v.get("bit_depth")));
        out += '>';
        break;
      }
      const auto& dict = v.dict();
      out += '{';
      std::size_t shown = 0;
      for (const auto& [key, value] : dict) {
        // Entries are taken in the dict's own iteration order, and the rest are only counted: a
        // dict of 7 ends in ", ..., 2 more".
        if (shown == 5) break;
        if (shown != 0) out += ", ";
        // Keys come from the engine as freely as values do: unescaped, a key
        // could end the log line and forge the next one.
        put_string(out, key);
        out += ": ";
        put_value(out, value);
        ++shown;
      }
      if (dict.size() > 5) {
        out += ", ..., ";
        put_int(out, static_cast<std::int64_t>(dict.size() - 5));
        out += " more";
      }
      out += '}';
      break;
    }
    case Value::Kind::FloatArray: {
      const auto& floats = v.floats();
      out += "array([";
      put_shortened(out, floats.size(), 10, 5, [&](std::size_t i) { put_fixed(out, floats[i]); });
      out += "], dtype=float32)";
      break;
    }
  }
}

}  // namespace

std::string repr(const Value& value) {
  std::string out;
  put_value(out, value);
  return out;
}

}  // namespace VTR
