#include <cstddef>
#include <cstring>
#include <regex>
#include <vector>

#include "orvanel/shell/core/instance_id.h"
#include "plugin_fixture.h"

namespace orvanel::shell {
namespace {

using orvanel::testing::PluginTest;
using orvanel::testing::PremierePluginTest;

const std::regex kIdLayout("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class Sequence : public PluginTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
    ASSERT_EQ(host_.params_setup(), PF_Err_NONE);
  }
  std::string stored_id(const host::EffectInstance& instance) {
    return instance.sequence_data() ? static_cast<const char*>(*instance.sequence_data()) : "";
  }
  std::string read_id(host::EffectInstance& instance) {
    std::string id = "not read";
    run_in_command(&instance,
                   [&](PF_InData* in, PF_OutData* out) { id = read_instance_id(in, out); });
    return id;
  }
};

TEST_F(Sequence, EachInstanceGetsItsOwnIdAndKeepsItWhenSetUpAgain) {
  auto& first = host_.new_instance();
  auto& second = host_.new_instance();
  EXPECT_EQ(host_.sequence_setup(first), PF_Err_NONE);
  EXPECT_EQ(host_.sequence_setup(second), PF_Err_NONE);
  const std::string a = stored_id(first);
  const std::string b = stored_id(second);
  EXPECT_TRUE(std::regex_match(a, kIdLayout)) << a;
  EXPECT_TRUE(std::regex_match(b, kIdLayout)) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(read_id(first), a);

  const PF_Handle handle = first.sequence_data();
  EXPECT_EQ(host_.sequence_resetup(first), PF_Err_NONE);
  EXPECT_EQ(first.sequence_data(), handle);
  EXPECT_EQ(stored_id(first), a);
  EXPECT_EQ(read_id(first), a);
}

// The engine must see one id per effect instance: in its render-only copies
// (multi-frame rendering renders from a copy of the project while parameter
// changes reach the instance itself) and after the project is saved and
// opened again. A duplicated effect is a new instance with an id of its own,
// whichever side the host sets up first.
TEST_F(Sequence, OneIdAcrossAnInstancesCopiesAndANewOneForADuplicate) {
  auto& original = host_.new_instance();
  ASSERT_EQ(host_.sequence_setup(original), PF_Err_NONE);
  const std::string id = stored_id(original);

  PF_Err err = PF_Err_NONE;
  auto& render_copy = host_.render_copy(original, &err);
  ASSERT_EQ(err, PF_Err_NONE);
  EXPECT_NE(render_copy.sequence_data(), original.sequence_data());
  EXPECT_EQ(read_id(render_copy), id);
  EXPECT_EQ(read_id(original), id);

  auto& duplicate = host_.duplicate(original, &err);
  ASSERT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(stored_id(original), id);
  const std::string duplicate_id = stored_id(duplicate);
  EXPECT_TRUE(std::regex_match(duplicate_id, kIdLayout)) << duplicate_id;
  EXPECT_NE(duplicate_id, id);
  // Its own render copies follow it, not the original.
  EXPECT_EQ(read_id(host_.render_copy(duplicate)), duplicate_id);

  auto& reopened = host_.reopen(original, &err);
  ASSERT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(stored_id(reopened), id);
  // Duplicated again after the reopen: still a new id for the copy only.
  auto& second_duplicate = host_.duplicate(reopened);
  EXPECT_EQ(stored_id(reopened), id);
  EXPECT_NE(stored_id(second_duplicate), id);
  EXPECT_NE(stored_id(second_duplicate), duplicate_id);
  EXPECT_EQ(host_.handle_counts().bad, 0);
}

TEST_F(Sequence, NoHandleMemory) {
  auto& instance = host_.new_instance();
  host_.fail("host_new_handle", 0);
  EXPECT_EQ(host_.sequence_setup(instance), PF_Err_NONE);
  EXPECT_EQ(instance.sequence_data(), nullptr);
  EXPECT_EQ(log_.lines().back(), "err: Error: PF_Err_OUT_OF_MEMORY (4)");
}

TEST_F(Sequence, InstancesSetUpAgainAndSetDownLeaveNoHandle) {
  const long live_before = host_.handle_counts().live;  // the global record's
  std::vector<host::EffectInstance*> instances;
  for (int i = 0; i < 100; ++i) {
    instances.push_back(&host_.new_instance());
    ASSERT_EQ(host_.sequence_setup(*instances.back()), PF_Err_NONE);
  }
  for (auto* instance : instances) {
    const std::string before = stored_id(*instance);
    ASSERT_EQ(host_.sequence_resetup(*instance), PF_Err_NONE);
    EXPECT_EQ(stored_id(*instance), before);
  }
  EXPECT_EQ(host_.handle_counts().live, live_before + 100);
  for (auto* instance : instances) {
    ASSERT_EQ(host_.sequence_setdown(*instance), PF_Err_NONE);
    EXPECT_EQ(instance->sequence_data(), nullptr);
  }
  const host::HandleCounts counts = host_.handle_counts();
  EXPECT_EQ(counts.live, live_before);
  EXPECT_EQ(counts.bad, 0);
  EXPECT_EQ(counts.unlocks_without_lock, 0);

  // Setting down an instance that holds nothing is harmless.
  auto& never_set_up = host_.new_instance();
  EXPECT_EQ(host_.sequence_setdown(never_set_up), PF_Err_NONE);
  EXPECT_EQ(host_.handle_counts().bad, 0);
}

TEST_F(Sequence, AHandleThatCannotBeLockedIsGivenBack) {
  auto& instance = host_.new_instance();
  host_.fail("host_lock_handle", 0);
  const host::HandleCounts before = host_.handle_counts();
  EXPECT_EQ(host_.sequence_setup(instance), PF_Err_NONE);
  host::HandleCounts after = host_.handle_counts();
  EXPECT_EQ(after.created, before.created + 1);
  EXPECT_EQ(after.live, before.live);  // made, then disposed of
  EXPECT_EQ(after.unlocks_without_lock, 0);
  EXPECT_EQ(instance.sequence_data(), nullptr);
  EXPECT_EQ(log_.lines().back(), "err: Error: PF_Err_INTERNAL_STRUCT_DAMAGED (512)");

  // On a re-setup the instance keeps the handle and id it had.
  host_.clear_failures();
  ASSERT_EQ(host_.sequence_setup(instance), PF_Err_NONE);
  const std::string id = stored_id(instance);
  host_.fail("host_lock_handle", 0);
  EXPECT_EQ(host_.sequence_resetup(instance), PF_Err_NONE);
  EXPECT_EQ(stored_id(instance), id);
  after = host_.handle_counts();
  EXPECT_EQ(after.live, before.live + 1);
  EXPECT_EQ(after.unlocks_without_lock, 0);
}

TEST_F(Sequence, AfterEffectsReaderWithoutSequenceData) {
  auto& instance = host_.new_instance();  // never set up: no handle
  EXPECT_EQ(read_id(instance), "");
  EXPECT_EQ(log_.lines().back(), "err: Error: PF_Err_INTERNAL_STRUCT_DAMAGED (512)");

  host_.sequence_setup(instance);
  host_.fail("PF_GetConstSequenceData", PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(read_id(instance), "");
  EXPECT_EQ(log_.lines().back(), "err: Error: PF_Err_BAD_CALLBACK_PARAM (516)");

  // The host's read-only handle is read as given: neither locked nor
  // unlocked, which would leave it unlocked for the other render threads.
  host_.clear_failures();
  const host::HandleCounts before = host_.handle_counts();
  EXPECT_EQ(read_id(instance), static_cast<const char*>(*instance.sequence_data()));
  const host::HandleCounts after = host_.handle_counts();
  EXPECT_EQ(after.locks, before.locks);
  EXPECT_EQ(after.unlocks, before.unlocks);
}

TEST_F(Sequence, ReadersNeverRunPastTheHandle) {
  auto& instance = host_.new_instance();
  host_.sequence_setup(instance);
  std::memset(*instance.sequence_data(), 'z', kSequenceDataSize);  // no terminator left
  EXPECT_EQ(read_id(instance), std::string(kSequenceDataSize, 'z'));
}

// What the host saves with the project is exactly the id and zeros: a
// host's new handle holds whatever its allocator left, and none of that may
// reach a saved project. Multi-frame rendering takes a flat copy (the
// effect declares it can make one) and the instance keeps its own handle;
// a flatten in place keeps the handle too, the data being flat already.
TEST_F(Sequence, WhatIsSavedIsTheIdAndZerosAndTheInstanceKeepsItsHandle) {
  auto& instance = host_.new_instance();
  ASSERT_EQ(host_.sequence_setup(instance), PF_Err_NONE);
  const PF_Handle own = instance.sequence_data();
  const std::string id = stored_id(instance);
  std::vector<std::byte> expected(kSequenceDataSize, std::byte{0});
  std::memcpy(expected.data(), id.data(), id.size());

  const host::HandleCounts before = host_.handle_counts();
  PF_Err err = -1;
  EXPECT_EQ(host_.flattened_sequence_data(instance, &err), expected);
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(instance.sequence_data(), own);
  EXPECT_EQ(stored_id(instance), id);
  const host::HandleCounts after = host_.handle_counts();
  EXPECT_EQ(after.created, before.created + 1);  // the copy, which the host freed
  EXPECT_EQ(after.live, before.live);

  EXPECT_EQ(host_.send(PF_Cmd_SEQUENCE_FLATTEN, &instance), PF_Err_NONE);
  EXPECT_EQ(instance.sequence_data(), own);
  EXPECT_EQ(stored_id(instance), id);

  // Saved and opened again, from those bytes alone.
  auto& reopened = host_.reopen(instance, &err);
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(read_id(reopened), id);
  EXPECT_EQ(host_.faults(), std::vector<std::string>{});
}

class PremiereSequence : public PremierePluginTest {};

// Premiere renders with clones of an instance, each set up again with a copy
// of its data and no flag that marks it: every clone is the same instance to
// the engine, and the instance itself keeps its id as well.
TEST_F(PremiereSequence, RenderClonesKeepTheInstancesId) {
  ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
  auto& instance = host_.new_instance();
  ASSERT_EQ(host_.sequence_setup(instance), PF_Err_NONE);
  const std::string id = static_cast<const char*>(*instance.sequence_data());
  for (int clone = 0; clone < 3; ++clone) {
    SCOPED_TRACE(clone);
    PF_Err err = -1;
    auto& copy = host_.render_copy(instance, &err);
    EXPECT_EQ(err, PF_Err_NONE);
    EXPECT_EQ(static_cast<const char*>(*copy.sequence_data()), id);
    if (clone == 1) {
      EXPECT_EQ(host_.sequence_setdown(copy), PF_Err_NONE);
    }
  }
  EXPECT_EQ(host_.sequence_resetup(instance), PF_Err_NONE);
  EXPECT_EQ(static_cast<const char*>(*instance.sequence_data()), id);
}

TEST_F(PremiereSequence, ReaderUsesTheHandleDirectly) {
  ASSERT_EQ(host_.global_setup(), PF_Err_NONE);
  auto& instance = host_.new_instance();
  std::string id = "unset";
  run_in_command(&instance,
                 [&](PF_InData* in, PF_OutData* out) { id = read_instance_id(in, out); });
  EXPECT_EQ(id, "");
  host_.sequence_setup(instance);
  run_in_command(&instance,
                 [&](PF_InData* in, PF_OutData* out) { id = read_instance_id(in, out); });
  EXPECT_EQ(id, static_cast<const char*>(*instance.sequence_data()));
  EXPECT_FALSE(host_.was_called("PF_GetConstSequenceData"));
}

}  // namespace
}  // namespace orvanel::shell
