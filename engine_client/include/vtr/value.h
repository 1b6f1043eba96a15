#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace VTR {

// A dynamically typed value as the engine's Python side sees data: every
// request and answer exchanged with the engine is one of these.
class Value {
 public:
  // The numbers are part of the protocol: printing and encoding switch on them.
  enum class Kind : std::int32_t {
    None = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    Bytes = 5,
    List = 6,
    Dict = 7,
    FloatArray = 8,
  };

  using ByteArray = std::vector<std::uint8_t>;
  using List = std::vector<Value>;
  // Keys compare byte-wise (std::string compares as unsigned char), so a key
  // that is a prefix of another sorts first. std::less<> allows lookups by
  // string_view without building a string.
  using Dict = std::map<std::string, Value, std::less<>>;
  using FloatArray = std::vector<float>;

  Value() noexcept = default;
  Value(bool b) : payload_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T i) : payload_(static_cast<std::int64_t>(i)) {}
  Value(double d) : payload_(d) {}
  Value(const char* s) : payload_(std::in_place_type<std::string>, s) {}
  Value(std::string_view s) : payload_(std::in_place_type<std::string>, s) {}
  Value(std::string s) : payload_(std::move(s)) {}
  Value(ByteArray bytes) : payload_(std::move(bytes)) {}
  Value(FloatArray floats) : payload_(std::move(floats)) {}
  explicit Value(List list) : payload_(std::move(list)) {}
  explicit Value(Dict dict) : payload_(std::move(dict)) {}

  static Value empty_list() { return Value(List{}); }
  static Value empty_dict() { return Value(Dict{}); }

  Value(const Value& other) = default;
  // Safe also when other lives inside this value.
  Value& operator=(const Value& other);
  // A moved-from value is None.
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // The process-wide read-only None that lookups return when they find nothing.
  static const Value& none();

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  bool is_none() const noexcept { return kind() == Kind::None; }

  // Entry for key; a missing entry is inserted as None. A value of another
  // kind first becomes an empty Dict.
  Value& operator[](std::string_view key);
  // Guards against v[0] silently turning into a lookup of a null C string.
  template <std::integral T>
  Value& operator[](T) = delete;
  // Appends a copy; a value of another kind first becomes an empty List.
  void append(const Value& v);
  void append(Value&& v);

  bool contains(std::string_view key) const;
  const Value& get(std::string_view key) const;
  // Follows "a.b.c" segment by segment with get().
  const Value& get_path(std::string_view path) const;
  std::int64_t get_int(std::string_view key, std::int64_t default_value) const;
  std::string get_string(std::string_view key, std::string default_value) const;
  std::string as_string(std::string default_value) const;
  bool as_bool(bool default_value) const;
  // The engine reports failures in an "error" text entry of its answers.
  std::string error() const;
  bool has_error() const;
  // True for a Dict holding "width", "height", "channels", "bit_depth" and
  // "pixels", whatever their contents.
  bool is_image() const;

  // Typed access to the payload; a value of another kind raises
  // std::bad_variant_access.
  bool boolean() const { return std::get<bool>(payload_); }
  std::int64_t integer() const { return std::get<std::int64_t>(payload_); }
  double number() const { return std::get<double>(payload_); }
  const std::string& text() const { return std::get<std::string>(payload_); }
  std::string& text() { return std::get<std::string>(payload_); }
  const ByteArray& bytes() const { return std::get<ByteArray>(payload_); }
  ByteArray& bytes() { return std::get<ByteArray>(payload_); }
  const List& list() const { return std::get<List>(payload_); }
  List& list() { return std::get<List>(payload_); }
  const Dict& dict() const { return std::get<Dict>(payload_); }
  Dict& dict() { return std::get<Dict>(payload_); }
  const FloatArray& floats() const { return std::get<FloatArray>(payload_); }
  FloatArray& floats() { return std::get<FloatArray>(payload_); }

  // Deep comparison (floats compare as numbers, so NaN differs from itself).
  friend bool operator==(const Value& a, const Value& b);

 private:
  // The alternatives are in Kind order, so the index is the kind.
  using Payload = std::variant<std::monostate, bool, std::int64_t, double, std::string, ByteArray,
                               List, Dict, FloatArray>;

  // Takes apart nested containers without recursion, so that dropping a deep
  // value cannot exhaust the stack.
  void release_nested() noexcept;

  Payload payload_;
};

}  // namespace VTR
