/*
 * Pins down how a `Value` behaves in memory, with no encoding involved: its kinds, strict and
 * lenient access, lookup by key and by dotted path, image and error detection, key order, copying,
 * moving and release. Expected values are mostly built with `dict` and `list` and compared whole.
 * Where the identity of the shared None matters, addresses are compared instead.
 */
#include "vtr/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <variant>

#include "test_util.h"

namespace {

using VTR::Value;
using Kind = Value::Kind;
using vtr_test::dict;
using vtr_test::list;

TEST(Value, ConstructorsGiveTheirKindWithFixedNumbers) {
  struct Case {
    Value value;
    Kind kind;
    // The enumerator's integer value, so that reordering `Kind` fails here even while every name
    // still matches.
    int number;
  };
  const Case cases[] = {
      {Value(), Kind::None, 0},
      {Value(false), Kind::Bool, 1},
      {Value(std::int32_t{-5}), Kind::Int, 2},
      {Value(std::int64_t{1} << 40), Kind::Int, 2},
      {Value(2.5), Kind::Float, 3},
      {Value("text"), Kind::String, 4},
      {Value(std::string("text")), Kind::String, 4},
      {Value(Value::ByteArray{1, 2}), Kind::Bytes, 5},
      {Value::empty_list(), Kind::List, 6},
      {Value::empty_dict(), Kind::Dict, 7},
      {Value(Value::FloatArray{0.5f}), Kind::FloatArray, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(static_cast<int>(c.value.kind()), c.number);
  }
  EXPECT_EQ(Value(std::int32_t{-5}).integer(), -5);  // sign-extended
  EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).integer(),
            std::numeric_limits<std::int64_t>::min());
}

TEST(Value, TypedAccessToAnotherKindRaisesBadVariantAccess) {
  EXPECT_THROW((void)Value(1).number(), std::bad_variant_access);
  EXPECT_THROW((void)Value("x").bytes(), std::bad_variant_access);
  EXPECT_THROW((void)Value().dict(), std::bad_variant_access);
  EXPECT_THROW((void)Value::empty_dict().list(), std::bad_variant_access);
}

TEST(Value, IndexingAndAppendingReplaceAValueOfAnotherKind) {
  Value v(42);
  // Indexing alone changes the value, without an assignment: 42 gives way to a Dict that holds "a"
  // with None.
  v["a"];
  EXPECT_EQ(v, dict({{"a", Value()}}));

  Value d = dict({{"x", 1}, {"y", 2}});
  // Appending to a Dict drops both of its entries; the result is a List with the one new item.
  d.append(Value("z"));
  EXPECT_EQ(d, list({"z"}));

  // Existing entries are found, not replaced.
  Value e = dict({{"k", 7}});
  e["k"] = e["k"].integer() + 1;
  EXPECT_EQ(e.get_int("k", 0), 8);

  // The key may live inside the value being replaced.
  Value s("key");
  s[s.text()] = 1;
  EXPECT_EQ(s, dict({{"key", 1}}));
}

TEST(Value, ReadOnlyLookupsReturnTheSharedNoneAndChangeNothing) {
  const Value l = list({1, 2});
  // The address is compared because a fresh None would be equal in value and hide that a lookup
  // had built or inserted one.
  EXPECT_EQ(&l.get("a"), &Value::none());
  EXPECT_EQ(l, list({1, 2}));

  const Value d = dict({{"a", 1}});
  EXPECT_EQ(&d.get("missing"), &Value::none());
  EXPECT_FALSE(d.contains("missing"));
  EXPECT_TRUE(d.contains("a"));
  EXPECT_FALSE(Value(1).contains("a"));
  // Still one entry: looking up "missing" above did not add it, as indexing with [] would.
  EXPECT_EQ(d.dict().size(), 1u);
}

TEST(Value, GetPathSplitsAtEveryDot) {
  Value root = dict({{"result", dict({{"image", "X"}})},
                     {"n", 5},
                     {"", dict({{"a", "empty key"}, {"", "two empty keys"}})}});
  struct Case {
    const char* path;
    Value expected;
  };
  // Each segment is one lookup. ".." gives two empty segments and nothing after the last dot, so
  // it reads the entry "" of the root and then the entry "" of that Dict.
  const Case cases[] = {
      {"result.image", "X"},
      {"result", dict({{"image", "X"}})},
      {"n.x", Value()},  // a non-Dict on the way
      {"result.missing", Value()},
      {".a", "empty key"},  // a leading dot looks up the empty key
      {"..", "two empty keys"},
      {"result.image.", "X"},  // a trailing dot adds no segment
  };
  for (const Case& c : cases) EXPECT_EQ(root.get_path(c.path), c.expected) << c.path;
  // The empty path has no segment to look up and returns the value itself, not a copy.
  EXPECT_EQ(&root.get_path(""), &root);
  EXPECT_EQ(&dict({{"result", 5}}).get_path("result.image"), &Value::none());
}

TEST(Value, TypedGettersFallBackToTheirDefault) {
  const Value d = dict({{"n", 3}, {"f", 3.0}, {"s", "text"}, {"b", true}});
  EXPECT_EQ(d.get_int("n", 7), 3);
  // 3.0 is whole but still a Float, and no conversion is tried, so the default comes back.
  EXPECT_EQ(d.get_int("f", 7), 7);
  EXPECT_EQ(d.get_int("missing", 7), 7);
  EXPECT_EQ(d.get_string("s", "dflt"), "text");
  EXPECT_EQ(d.get_string("n", "dflt"), "dflt");
  EXPECT_EQ(Value("own").as_string("dflt"), "own");
  EXPECT_EQ(Value(1).as_string("dflt"), "dflt");
  EXPECT_TRUE(d.get("b").as_bool(false));
  // The Int 0 is not read as false: another kind gives the default, here true.
  EXPECT_TRUE(Value(0).as_bool(true));
  EXPECT_EQ(Value(1).get_int("n", 9), 9);
}

TEST(Value, ErrorIsANonEmptyErrorText) {
  struct Case {
    Value answer;
    std::string error;
  };
  const Case cases[] = {
      {dict({{"error", "Plugin Orvanel not found"}}), "Plugin Orvanel not found"},
      {dict({{"error", ""}}), ""},
      {dict({{"error", 5}}), ""},
      {dict({{"result", 1}}), ""},
      {list({"error"}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.error(), c.error);
    // `has_error` must agree with `error` in every case, so an empty text or an Int under "error"
    // counts as no error.
    EXPECT_EQ(c.answer.has_error(), !c.error.empty());
  }
}

TEST(Value, IsImageLooksAtThePresenceOfTheFiveKeysOnly) {
  // None of these values would do for a real image: the width is a String and the height None. The
  // keys alone decide.
  const Value five = dict({{"width", "w"},
                           {"height", Value()},
                           {"channels", 1.5},
                           {"bit_depth", list({})},
                           {"pixels", false}});
  EXPECT_TRUE(five.is_image());

  // The tag does not make up for the missing "pixels" key.
  Value tagged_without_pixels = dict(
      {{"VTR_Dict_Type", "Image"}, {"width", 1}, {"height", 1}, {"channels", 1}, {"bit_depth", 8}});
  EXPECT_FALSE(tagged_without_pixels.is_image());
  EXPECT_FALSE(list({1, 2, 3, 4, 5}).is_image());
}

TEST(Value, KeysAreOrderedByteWiseWithPrefixesFirst) {
  Value d = Value::empty_dict();
  for (const char* k : {"b", "\xe9", "ab", "a", "B", ""}) d[k] = 1;
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.dict()) keys.push_back(k);
  // Bytes compare as unsigned: "B" is 0x42 and comes before "a", 0x61, and 0xe9 comes last. As a
  // signed char 0xe9 would be -23 and sort ahead of the letters.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "b", "\xe9"}));
}

TEST(Value, CopiesAreDeepAndMovesLeaveNone) {
  Value original = dict({{"list", list({1, dict({{"x", "y"}})})}, {"bytes", Value::ByteArray{1}}});
  Value copy = original;
  // These writes go to a nested Dict and to a byte array, so storage shared at either depth would
  // show up in `original`.
  copy["list"].list()[1]["x"] = "changed";
  copy["bytes"].bytes()[0] = 9;
  EXPECT_EQ(original.get_path("list").list()[1].get_string("x", ""), "y");
  EXPECT_EQ(original.get("bytes").bytes()[0], 1);

  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_none());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(moved.get_path("list").list()[1].get_string("x", ""), "changed");

  // Assigning a part of a value to the value itself, by copy and by move.
  Value whole = list({list({1, 2}), 3});
  // The source lives inside the target, so the old List must not be released before its first item
  // has been taken out. The move below has the same hazard.
  whole = whole.list()[0];
  EXPECT_EQ(whole, list({1, 2}));
  Value nested = dict({{"inner", dict({{"leaf", 1}})}});
  nested = std::move(nested["inner"]);
  EXPECT_EQ(nested, dict({{"leaf", 1}}));
}

TEST(Value, SharedNoneIsOneObjectForEveryThread) {
  std::vector<const Value*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The vector has its full size already and each thread writes its own slot, so no lock is
    // needed; the joins make the writes visible to the loop that reads them.
    threads.emplace_back([&seen, i] { seen[i] = &Value::none(); });
  }
  for (auto& t : threads) t.join();
  for (const Value* p : seen) EXPECT_EQ(p, &Value::none());
  EXPECT_TRUE(Value::none().is_none());
}

TEST(Value, DroppingAVeryDeepValueDoesNotExhaustTheStack) {
  // Far deeper than any stack could take with one frame per level.
  constexpr int kDepth = 1'000'000;
  Value chain;
  for (int i = 0; i < kDepth; ++i) {
    Value outer = (i % 2 == 0) ? Value::empty_list() : Value::empty_dict();
    if (i % 2 == 0) {
      // Moving keeps each step cheap. A copy is deep and would duplicate the whole chain at every
      // level.
      outer.append(std::move(chain));
    } else {
      outer["next"] = std::move(chain);
    }
    chain = std::move(outer);
  }
  // The last step has i = 999999, which is odd, so the outermost level is a Dict.
  ASSERT_EQ(chain.kind(), Kind::Dict);
  chain = Value();  // the old chain is released here
  EXPECT_TRUE(chain.is_none());
}

}  // namespace
