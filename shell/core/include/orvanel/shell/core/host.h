#pragma once

// The plug-in's view of its host: the protocol records plus the two ways of
// reaching a host suite. Nothing in the shell depends on which host (a real
// one or the substitute) is on the other side.

#include <utility>
#include <vector>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::shell {

inline constexpr A_long kAfterEffects = PF_APPL_ID_AFTER_EFFECTS;
inline constexpr A_long kPremiere = PF_APPL_ID_PREMIERE;

inline bool is_premiere(const PF_InData* in_data) {
  return in_data->appl_id == kPremiere;
}
inline bool is_after_effects(const PF_InData* in_data) {
  return in_data->appl_id == kAfterEffects;
}

// A host's rational number as a float; a zero denominator counts as 1.
inline float ratio(const PF_RationalScale& scale) {
  const float num = static_cast<float>(scale.num);
  return scale.den == 0 ? num : num / static_cast<float>(scale.den);
}

// The codes the suite helpers throw (as plain ints) when a suite is missing.
inline constexpr int kMissingSuiteScoped = A_Err_MISSING_SUITE;         // 13
inline constexpr int kMissingSuiteHandler = PF_Err_BAD_CALLBACK_PARAM;  // 516
inline constexpr const char* kMissingSuiteMessage = "Not able to acquire AEFX Suite.";

// Name and version of every suite the plug-in uses.
template <typename Suite>
struct SuiteInfo;

#define ORVANEL_SUITE_INFO(type, suite_name, suite_version) \
  template <>                                               \
  struct SuiteInfo<type> {                                  \
    static constexpr const char* name = suite_name;         \
    static constexpr A_long version = suite_version;        \
  }

ORVANEL_SUITE_INFO(PF_HandleSuite2, kPFHandleSuite, kPFHandleSuiteVersion2);
ORVANEL_SUITE_INFO(PF_WorldSuite2, kPFWorldSuite, kPFWorldSuiteVersion2);
ORVANEL_SUITE_INFO(PF_PixelFormatSuite1, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
ORVANEL_SUITE_INFO(PF_ANSICallbacksSuite1, kPFANSISuite, kPFANSISuiteVersion1);
ORVANEL_SUITE_INFO(AEGP_UtilitySuite11, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11);
ORVANEL_SUITE_INFO(PF_EffectSequenceDataSuite1, kPFEffectSequenceDataSuite,
                   kPFEffectSequenceDataSuiteVersion1);
ORVANEL_SUITE_INFO(PF_ParamUtilsSuite3, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
ORVANEL_SUITE_INFO(AEGP_PFInterfaceSuite1, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
ORVANEL_SUITE_INFO(AEGP_StreamSuite10, kAEGPStreamSuite, kAEGPStreamSuiteVersion10);
ORVANEL_SUITE_INFO(AEGP_DynamicStreamSuite5, kAEGPDynamicStreamSuite,
                   kAEGPDynamicStreamSuiteVersion5);
ORVANEL_SUITE_INFO(AEGP_EffectSuite4, kAEGPEffectSuite, kAEGPEffectSuiteVersion4);

#undef ORVANEL_SUITE_INFO

// Asks the host's suite directory for a suite; null when the host has none.
const void* acquire_suite(const SPBasicSuite* basic, const char* name, A_long version);
void release_suite(const SPBasicSuite* basic, const char* name, A_long version);

// Sets the display flag and the message of a missing suite in the output record.
void report_missing_suite(PF_OutData* out_data);

// Scoped acquisition of one suite. When the host cannot give it, the host is
// asked to show "Not able to acquire AEFX Suite." (when the output record is
// given) and the int 13 is thrown. The suite is released with the scope.
template <typename Suite>
class SuiteScope {
 public:
  explicit SuiteScope(const PF_InData* in_data, PF_OutData* out_data = nullptr)
      : basic_(in_data ? in_data->pica_basicP : nullptr),
        suite_(static_cast<const Suite*>(
            acquire_suite(basic_, SuiteInfo<Suite>::name, SuiteInfo<Suite>::version))) {
    if (suite_ == nullptr) {
      report_missing_suite(out_data);
      throw kMissingSuiteScoped;
    }
  }
  SuiteScope(const SuiteScope&) = delete;
  SuiteScope& operator=(const SuiteScope&) = delete;
  ~SuiteScope() { release_suite(basic_, SuiteInfo<Suite>::name, SuiteInfo<Suite>::version); }

  const Suite* operator->() const { return suite_; }
  const Suite& get() const { return *suite_; }

 private:
  const SPBasicSuite* basic_;
  const Suite* suite_;
};

// The per-command suite handler: each suite is acquired on first use and all
// are released when the handler goes. A suite the host cannot give throws the
// int 516.
class SuiteHandler {
 public:
  explicit SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {}
  SuiteHandler(const SuiteHandler&) = delete;
  SuiteHandler& operator=(const SuiteHandler&) = delete;
  ~SuiteHandler();

  template <typename Suite>
  const Suite* get() {
    return static_cast<const Suite*>(get(SuiteInfo<Suite>::name, SuiteInfo<Suite>::version));
  }

 private:
  struct Held {
    const char* name;
    A_long version;
    const void* suite;
  };
  const void* get(const char* name, A_long version);

  const SPBasicSuite* basic_;
  std::vector<Held> held_;
};

}  // namespace orvanel::shell
