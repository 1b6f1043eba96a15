/*
 * Turns host codes into text for the log. error_name looks a code up in three maps, one after the
 * other, and the first hit wins, so where the maps share a number the earlier one decides: 4 reads
 * as PF_Err_OUT_OF_MEMORY, not A_Err_ALLOC. The maps are filled once through first_names, normally
 * while the library loads, and are only read after that, so lookups need no lock. log_host_failure
 * puts error_name behind a check for zero and passes the code through.
 */
#include "orvanel/shell/core/error_names.h"

#include "orvanel/diagnostics/log.h"

#include <initializer_list>
#include <utility>

namespace orvanel::shell {

// The position in the list is the command code, so order matters and reserved codes keep their
// places: PF_Cmd_RENDER is entry 11 and PF_Cmd_SMART_RENDER entry 24. Dropping a line would shift
// each later name and leave a null pointer at the end. Indexing with [] checks nothing, so a
// caller must first make sure the code is within 0 to 34.
const std::array<const char*, 35> command_names = {
    "PF_Cmd_ABOUT",
    "PF_Cmd_GLOBAL_SETUP",
    "PF_Cmd_UNUSED_0",
    "PF_Cmd_GLOBAL_SETDOWN",
    "PF_Cmd_PARAMS_SETUP",
    "PF_Cmd_SEQUENCE_SETUP",
    "PF_Cmd_SEQUENCE_RESETUP",
    "PF_Cmd_SEQUENCE_FLATTEN",
    "PF_Cmd_SEQUENCE_SETDOWN",
    "PF_Cmd_DO_DIALOG",
    "PF_Cmd_FRAME_SETUP",
    "PF_Cmd_RENDER",
    "PF_Cmd_FRAME_SETDOWN",
    "PF_Cmd_USER_CHANGED_PARAM",
    "PF_Cmd_UPDATE_PARAMS_UI",
    "PF_Cmd_EVENT",
    "PF_Cmd_GET_EXTERNAL_DEPENDENCIES",
    "PF_Cmd_COMPLETELY_GENERAL",
    "PF_Cmd_QUERY_DYNAMIC_FLAGS",
    "PF_Cmd_AUDIO_RENDER",
    "PF_Cmd_AUDIO_SETUP",
    "PF_Cmd_AUDIO_SETDOWN",
    "PF_Cmd_ARBITRARY_CALLBACK",
    "PF_Cmd_SMART_PRE_RENDER",
    "PF_Cmd_SMART_RENDER",
    "PF_Cmd_RESERVED1",
    "PF_Cmd_RESERVED2",
    "PF_Cmd_RESERVED3",
    "PF_Cmd_GET_FLATTENED_SEQUENCE_DATA",
    "PF_Cmd_TRANSLATE_PARAMS_TO_PREFS",
    "PF_Cmd_RESERVED4",
    "PF_Cmd_SMART_RENDER_GPU",
    "PF_Cmd_GPU_DEVICE_SETUP",
    "PF_Cmd_GPU_DEVICE_SETDOWN",
    "PF_Cmd_NUM_CMDS",
};

namespace {

using NameMap = std::map<std::int32_t, std::string>;

// Fills the map in list order; a code already present keeps its first name.
NameMap first_names(std::initializer_list<std::pair<std::int32_t, const char*>> entries) {
  NameMap map;
  // emplace leaves an existing key alone; assigning through map[code] would let the last name win
  // instead.
  for (const auto& [code, name] : entries) map.emplace(code, name);
  return map;
}

// Packs four characters into one code, the first in the highest byte: 'S', '!', 'F', 'd' gives
// 0x53214664. Each character goes through unsigned char first, because a negative char such as
// '\xFF' would otherwise be sign-extended and overwrite the bytes above it. The shifts are done
// unsigned so that a high first byte does not overflow a signed int.
constexpr std::int32_t four_cc(char a, char b, char c, char d) {
  return static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

}  // namespace

// The map is a function-local static: the first call builds it, even when several threads arrive
// together, and the returned reference stays good until the program's statics are destroyed.
const NameMap& pf_error_names() {
  static const NameMap map = first_names({
      {0, "PF_Err_NONE"},
      {4, "PF_Err_OUT_OF_MEMORY"},
      {512, "PF_Err_INTERNAL_STRUCT_DAMAGED"},
      {513, "PF_Err_INVALID_INDEX"},
      {514, "PF_Err_UNRECOGNIZED_PARAM_TYPE"},
      {515, "PF_Err_INVALID_CALLBACK"},
      {516, "PF_Err_BAD_CALLBACK_PARAM"},
      {517, "PF_Interrupt_CANCEL"},
      {518, "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT"},
  });
  return map;
}

// 0 and 4 are also in the PF map, which error_name searches first, so A_Err_NONE and A_Err_ALLOC
// can be found here but do not appear in its text.
const NameMap& a_error_names() {
  static const NameMap map = first_names({
      {0, "A_Err_NONE"},
      {1, "A_Err_GENERIC"},
      {2, "A_Err_STRUCT"},
      {3, "A_Err_PARAMETER"},
      {4, "A_Err_ALLOC"},
      {5, "A_Err_WRONG_THREAD"},
      {6, "A_Err_CONST_PROJECT_MODIFICATION"},
      {13, "A_Err_MISSING_SUITE"},
      {22, "A_Err_NOT_IN_CACHE_OR_COMPUTE_PENDING"},
      {23, "A_Err_PROJECT_LOAD_FATAL"},
      {24, "A_Err_EFFECT_APPLY_FATAL"},
  });
  return map;
}

// Three codes are listed twice, 0, '!IMP' and 'stop'. The kAS names come first and are kept, so
// the kSP names for them never enter the map. Swapping the order would change the logged text.
const NameMap& sp_error_names() {
  static const NameMap map = first_names({
      {0, "kASNoError"},
      {four_cc('!', 'I', 'M', 'P'), "kASUnimplementedError"},
      {four_cc('s', 't', 'o', 'p'), "kASUserCanceledError"},
      {0, "kSPNoError"},
      {four_cc('!', 'I', 'M', 'P'), "kSPUnimplementedError"},
      {four_cc('s', 't', 'o', 'p'), "kSPUserCanceledError"},
      {four_cc('i', 'n', 't', 'r'), "kSPOperationInterrupted"},
      {four_cc('f', 'b', 'a', 'r'), "kSPLogicError"},
      {four_cc('!', 'A', 'c', 'q'), "kSPCantAcquirePluginError"},
      {four_cc('!', 'R', 'e', 'l'), "kSPCantReleasePluginError"},
      {four_cc('A', 'l', 'R', 'l'), "kSPPluginAlreadyReleasedError"},
      {four_cc('A', 'd', 'E', 'x'), "kSPAdapterAlreadyExistsError"},
      {four_cc('B', 'd', 'A', 'L'), "kSPBadAdapterListIteratorError"},
      {four_cc('P', 'a', 'r', 'm'), "kSPBadParameterError"},
      {four_cc('!', 'N', 'o', 'w'), "kSPCantChangeBlockDebugNowError"},
      {four_cc('!', 'N', 'b', 'l'), "kSPBlockDebugNotEnabledError"},
      {four_cc('\xFF', '\xFF', '\xFF', 'l'), "kSPOutOfMemoryError"},
      {four_cc('B', 'k', 'R', 'g'), "kSPBlockSizeOutOfRangeError"},
      {four_cc('p', 'F', 'l', 's'), "kSPPluginCachesFlushResponse"},
      {four_cc('T', 'A', 'd', 'd'), "kSPTroubleAddingFilesError"},
      {four_cc('B', 'F', 'I', 't'), "kSPBadFileListIteratorError"},
      {four_cc('T', 'I', 'n', 'i'), "kSPTroubleInitializingError"},
      {four_cc('H', '!', 'S', 't'), "kHostCanceledStartupPluginsError"},
      {four_cc('N', 'S', 'P', 'P'), "kSPNotASweetPeaPluginError"},
      {four_cc('A', 'I', 'S', 'C'), "kSPAlreadyInSPCallerError"},
      {four_cc('?', 'A', 'd', 'p'), "kSPUnknownAdapterError"},
      {four_cc('P', 'i', 'L', 'I'), "kSPBadPluginListIteratorError"},
      {four_cc('P', 'i', 'H', '0'), "kSPBadPluginHost"},
      {four_cc('A', 'd', 'H', 'o'), "kSPCantAddHostPluginError"},
      {four_cc('P', '!', 'F', 'd'), "kSPPluginNotFound"},
      {four_cc('C', 'P', 'P', 'L'), "kSPCorruptPiPLError"},
      {four_cc('B', 'P', 'r', 'I'), "kSPBadPropertyListIteratorError"},
      {four_cc('S', '!', 'F', 'd'), "kSPSuiteNotFoundError"},
      {four_cc('S', 'E', 'x', 'i'), "kSPSuiteAlreadyExistsError"},
      {four_cc('S', 'R', 'e', 'l'), "kSPSuiteAlreadyReleasedError"},
      {four_cc('S', 'L', 'I', 't'), "kSPBadSuiteListIteratorError"},
      {four_cc('S', 'I', 'V', 's'), "kSPBadSuiteInternalVersionError"},
  });
  return map;
}

std::string error_name(std::int32_t code) {
  if (auto it = pf_error_names().find(code); it != pf_error_names().end()) {
    return it->second + " (" + std::to_string(code) + ")";
  }
  if (auto it = a_error_names().find(code); it != a_error_names().end()) {
    return it->second + " (" + std::to_string(code) + ")";
  }
  if (auto it = sp_error_names().find(code); it != sp_error_names().end()) {
    // Undoes four_cc: the code is taken as unsigned, and each shift brings one byte down to the
    // low end, where the cast to char keeps just that byte.
    const auto bits = static_cast<std::uint32_t>(code);
    const char chars[4] = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                           static_cast<char>(bits >> 8), static_cast<char>(bits)};
    // The length is passed because chars has no terminating zero.
    return it->second + " ('" + std::string(chars, 4) + "')";
  }
  return "UNKNOWN_ERROR (" + std::to_string(code) + ")";
}

std::int32_t log_host_failure(std::int32_t code) {
  // Zero is tested here because error_name would give it a name too, "PF_Err_NONE (0)".
  if (code != 0) diagnostics::LogLine(diagnostics::LogLevel::err) << "Error: " << error_name(code);
  return code;
}

// Built before the first command arrives, when the library is loaded.
namespace {
// The comma expression calls the three functions only for their effect of building the maps, then
// yields true. Another file's static initialiser may still call error_name earlier, since each map
// is built on demand.
[[maybe_unused]] const bool maps_built =
    (pf_error_names(), a_error_names(), sp_error_names(), true);
}  // namespace

}  // namespace orvanel::shell
