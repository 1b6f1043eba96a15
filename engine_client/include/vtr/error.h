#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace VTR {

// What kind of failure a VTRErr reports. There is no code 0.
enum VTRErrCode : std::int32_t {
  UnknownError = 1,
  CouldNotCreateConnection = 2,
  ErrorClosingConnection = 3,
  ConnectionFailed = 4,  // the engine could not be reached
  MessageNotArray = 5,
  ErrorDecodingMessage = 6,
  ParametersNotReceived = 7,
  ParameterNotFound = 8,
  UncorrectedValue = 9,
  UriNotSet = 10,
  FailedToLoadImage = 11,
  ErrorDecodingBase64Image = 12,
  TimeoutExceeded = 13,
  ExceptionInPlugin = 14,
  InstallationError = 15,
  VersionMismatch = 16,
};

// The fixed description of a code ("Connection failed" for 4); codes outside
// the table read as "Unknown error".
std::string_view error_description(VTRErrCode code);

// The engine client's one exception type. Deliberately not derived from
// std::exception: handlers for standard exceptions must not swallow it.
class VTRErr {
 public:
  VTRErrCode code;
  std::string message;  // for engine-side failures, the engine's own text
  std::string detail;   // where it happened, or a system error number

  VTRErr(VTRErrCode code_, std::string message_) : code(code_), message(std::move(message_)) {}
  VTRErr(VTRErrCode code_, std::string message_, std::string detail_)
      : code(code_), message(std::move(message_)), detail(std::move(detail_)) {}

  std::string_view description() const { return error_description(code); }
};

}  // namespace VTR
