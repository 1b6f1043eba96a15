/*
 * Implements how a Value owns, replaces, destroys and looks up its payload. Assignment,
 * destruction and changes of kind first call release_nested(), which takes deep nesting apart
 * without recursion. operator[] and append() turn a value of another kind into a dict or list and
 * drop what it held. The const lookups change nothing and fall back to a shared None or to the
 * caller's default.
 */
#include "vtr/value.h"

#include <utility>

namespace VTR {

namespace {

constexpr std::string_view kImageKeys[] = {"width", "height", "channels", "bit_depth", "pixels"};

bool is_nonempty_container(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
      return !v.list().empty();
    case Value::Kind::Dict:
      return !v.dict().empty();
    default:
      return false;
  }
}

}  // namespace

Value::Value(Value&& other) noexcept : payload_(std::move(other.payload_)) {
  // A moved-from variant still holds its old alternative, so the source is reset to None
  // explicitly.
  other.payload_.emplace<std::monostate>();
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old payload is touched, so other may be nested inside this
  // value, and a failed copy leaves this value unchanged.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // other may live inside this value's payload: take it out before the old
    // payload is dropped.
    Payload taken(std::move(other.payload_));
    other.payload_.emplace<std::monostate>();
    release_nested();
    payload_ = std::move(taken);
  }
  return *this;
}

Value::~Value() {
  release_nested();
}

void Value::release_nested() noexcept {
  auto has_nested = [](const Value& v) {
    if (v.kind() == Kind::List) {
      for (const Value& e : v.list()) {
        if (is_nonempty_container(e)) return true;
      }
    } else if (v.kind() == Kind::Dict) {
      for (const auto& [key, e] : v.dict()) {
        if (is_nonempty_container(e)) return true;
      }
    }
    return false;
  };
  // This also ends the recursion: values destroyed by the loop below come back here through their
  // destructor, hold only leaves by then, and return.
  if (!has_nested(*this)) return;

  // Every non-empty container met is moved onto a work list, so that each
  // destructor below only ever sees containers of leaves.
  std::vector<Value> pending;
  auto harvest = [&pending](Value& v) {
    if (v.kind() == Kind::List) {
      for (Value& e : v.list()) {
        // The move leaves None in the element's place, so the container keeps its length but loses
        // its depth.
        if (is_nonempty_container(e)) pending.push_back(std::move(e));
      }
    } else if (v.kind() == Kind::Dict) {
      for (auto& [key, e] : v.dict()) {
        if (is_nonempty_container(e)) pending.push_back(std::move(e));
      }
    }
  };
  try {
    harvest(*this);
    while (!pending.empty()) {
      // Taken off the list before harvesting, because harvest() pushes to pending and a
      // reallocation would invalidate a reference into it.
      Value v = std::move(pending.back());
      pending.pop_back();
      harvest(v);
    }
  } catch (...) {
    // Out of memory for the work list: whatever is left is released by the
    // ordinary recursive destructors.
  }
}

const Value& Value::none() {
  static const Value shared_none;
  return shared_none;
}

Value& Value::operator[](std::string_view key) {
  if (kind() != Kind::Dict) {
    std::string owned_key(key);  // key may point into the payload about to go
    release_nested();
    payload_.emplace<Dict>();
    return std::get<Dict>(payload_).emplace(std::move(owned_key), Value()).first->second;
  }
  Dict& d = std::get<Dict>(payload_);
  auto it = d.find(key);
  // A missing key is inserted with None, so even reading through this operator can grow the dict;
  // get() does not.
  if (it == d.end()) it = d.emplace(std::string(key), Value()).first;
  return it->second;
}

void Value::append(const Value& v) {
  append(Value(v));
}

void Value::append(Value&& v) {
  if (kind() != Kind::List) {
    Value taken(std::move(v));  // v may live inside the payload about to go
    release_nested();
    payload_.emplace<List>();
    std::get<List>(payload_).push_back(std::move(taken));
    return;
  }
  std::get<List>(payload_).push_back(std::move(v));
}

bool Value::contains(std::string_view key) const {
  if (kind() != Kind::Dict) return false;
  const Dict& d = std::get<Dict>(payload_);
  return d.find(key) != d.end();
}

// A missing key and a stored None look the same to the caller; contains() tells them apart. A
// found entry is returned by reference into the dict.
const Value& Value::get(std::string_view key) const {
  if (kind() != Kind::Dict) return none();
  const Dict& d = std::get<Dict>(payload_);
  auto it = d.find(key);
  return it == d.end() ? none() : it->second;
}

// "a.b" looks up "a", then "b" in the result. A failed step yields None, on which further lookups
// give None again. An empty path returns this value, and a key that contains a dot cannot be
// reached.
const Value& Value::get_path(std::string_view path) const {
  const Value* current = this;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    current = &current->get(segment);
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return *current;
}

// Kinds are not converted: a Float 8.0 under the key yields the default.
std::int64_t Value::get_int(std::string_view key, std::int64_t default_value) const {
  const Value& v = get(key);
  return v.kind() == Kind::Int ? v.integer() : default_value;
}

std::string Value::get_string(std::string_view key, std::string default_value) const {
  return get(key).as_string(std::move(default_value));
}

std::string Value::as_string(std::string default_value) const {
  return kind() == Kind::String ? text() : std::move(default_value);
}

bool Value::as_bool(bool default_value) const {
  return kind() == Kind::Bool ? boolean() : default_value;
}

std::string Value::error() const {
  return get_string("error", "");
}

// An "error" entry that is empty or not a String counts as no error.
bool Value::has_error() const {
  return !error().empty();
}

bool Value::is_image() const {
  if (kind() != Kind::Dict) return false;
  for (std::string_view key : kImageKeys) {
    if (!contains(key)) return false;
  }
  return true;
}

// Kinds must match as well as contents, so Int 1 and Float 1.0 are unequal.
bool operator==(const Value& a, const Value& b) {
  return a.payload_ == b.payload_;
}

}  // namespace VTR
