/*
 * Judges one parameter definition per call and returns the first fault found, or a default
 * ParamCheck when there is none. check_param tests the type, then the name, then what that type
 * needs. Open groups carry over between calls in the caller's counter, so parameters must be
 * checked in the order they are added.
 */
#include "param_validation.h"

#include <algorithm>
#include <cstring>

namespace orvanel::host {
namespace {

// A type missing from this list is refused. One listed here without a case in check_param passes
// on its name alone.
bool known_type(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
    case PF_Param_SLIDER:
    case PF_Param_FIX_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_CHECKBOX:
    case PF_Param_COLOR:
    case PF_Param_POINT:
    case PF_Param_POPUP:
    case PF_Param_NO_DATA:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_ARBITRARY_DATA:
    case PF_Param_PATH:
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END:
    case PF_Param_BUTTON:
    case PF_Param_POINT_3D:
      return true;
    default:
      return false;
  }
}

ParamCheck refuse(PF_Err code, std::string fault) {
  return {code, std::move(fault)};
}

}  // namespace

ParamCheck check_param(const PF_ParamDef& def, int& open_groups) {
  const std::string type = std::to_string(def.param_type);
  if (!known_type(def.param_type)) {
    return refuse(PF_Err_UNRECOGNIZED_PARAM_TYPE, "unknown parameter type " + type);
  }
  // The name field holds at most 31 characters and its terminating zero.
  if (std::memchr(def.name, '\0', sizeof def.name) == nullptr) {
    return refuse(PF_Err_BAD_CALLBACK_PARAM, "name longer than 31 characters");
  }
  // Reads up to the terminating zero, which the check above has shown to lie inside the field.
  const std::string name(def.name);
  switch (def.param_type) {
    case PF_Param_POPUP: {
      const char* names = def.u.pd.u.namesptr;
      if (names == nullptr)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, name + ": popup without choices");
      // Bars separate the choices, so "A|B|C" has two bars and three choices. A string without a
      // bar counts as one.
      const long choices = 1 + std::count(names, names + std::strlen(names), '|');
      if (def.u.pd.num_choices != choices) {
        return refuse(PF_Err_BAD_CALLBACK_PARAM,
                      name + ": popup announces " + std::to_string(def.u.pd.num_choices) +
                          " choices and names " + std::to_string(choices));
      }
      // Defaults count from 1: with three choices, 1 to 3 pass while 0 and 4 are refused.
      if (def.u.pd.dephault < 1 || def.u.pd.dephault > def.u.pd.num_choices) {
        return refuse(PF_Err_BAD_CALLBACK_PARAM, name + ": popup default out of range");
      }
      break;
    }
    case PF_Param_BUTTON:
      // A button whose presses the effect does not supervise does nothing.
      if ((def.flags & PF_ParamFlag_SUPERVISE) == 0) {
        return refuse(PF_Err_BAD_CALLBACK_PARAM, name + ": button not supervised");
      }
      if (def.u.button_d.u.namesptr == nullptr) {
        return refuse(PF_Err_BAD_CALLBACK_PARAM, name + ": button without a label");
      }
      break;
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& s = def.u.fs_d;
      // Written as a negated conjunction so that a NaN in any field is refused, since every
      // comparison with NaN is false. The default may lie outside the slider's range but not
      // outside the valid one.
      if (!(s.valid_min <= s.slider_min && s.slider_min <= s.slider_max &&
            s.slider_max <= s.valid_max && s.valid_min <= s.dephault &&
            s.dephault <= s.valid_max)) {
        return refuse(PF_Err_BAD_CALLBACK_PARAM, name + ": slider range out of order");
      }
      break;
    }
    case PF_Param_GROUP_START:
      ++open_groups;
      break;
    case PF_Param_GROUP_END:
      // Refused before the decrement, so the count cannot go below zero. A group left open shows
      // only as a count above zero after the last parameter.
      if (open_groups == 0) {
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "a group ended that was never started");
      }
      --open_groups;
      break;
    default:
      break;
  }
  return {};
}

}  // namespace orvanel::host
