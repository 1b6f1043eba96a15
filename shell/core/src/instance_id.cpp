#include "orvanel/shell/core/instance_id.h"

#include <cctype>
#include <cstring>

#include "orvanel/diagnostics/log.h"
#include "orvanel/shell/core/error_names.h"
#include "orvanel/shell/core/host.h"

namespace orvanel::shell {
namespace {

// The id is a C string inside a handle of fixed size; a handle without a
// terminator must not make the reader run past its end.
std::string bounded_text(const void* memory) {
  if (memory == nullptr) return {};
  const char* text = static_cast<const char*>(memory);
  return std::string(text, ::strnlen(text, static_cast<std::size_t>(kSequenceDataSize)));
}

}  // namespace

std::string read_instance_id_premiere(const PF_InData* in_data) {
  return instance_id_in(in_data->sequence_data);
}

std::string instance_id_in(PF_Handle handle) {
  if (handle == nullptr) return {};
  return bounded_text(*handle);
}

bool is_instance_id(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string read_instance_id_after_effects(PF_InData* in_data, PF_OutData* out_data) {
  SuiteScope<PF_EffectSequenceDataSuite1> suite(in_data, out_data);
  PF_ConstHandle handle = nullptr;
  PF_Err err = suite->PF_GetConstSequenceData(in_data->effect_ref, &handle);
  if (err == PF_Err_NONE && handle == nullptr) err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (err != PF_Err_NONE) {
    diagnostics::LogLine(diagnostics::LogLevel::err) << "Error: " << error_name(err);
    return {};
  }
  // The host holds this handle locked for every render thread at once and
  // hands it out read-only: a lock and unlock of our own could leave it
  // unlocked under another thread's feet. It is read as given.
  const void* memory = *handle;
  if (memory == nullptr) {
    diagnostics::LogLine(diagnostics::LogLevel::err)
        << "Error: " << error_name(PF_Err_INTERNAL_STRUCT_DAMAGED);
    return {};
  }
  return bounded_text(memory);
}

std::string read_instance_id(PF_InData* in_data, PF_OutData* out_data) {
  return is_premiere(in_data) ? read_instance_id_premiere(in_data)
                              : read_instance_id_after_effects(in_data, out_data);
}

}  // namespace orvanel::shell
