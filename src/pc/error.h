// The one run-time error of the platform and the door: a DOS/BASIC error
// number (53 file not found, 62 input past end, 6 overflow ...) and the line
// that identifies the place, 0 when none is known. The door's module traps
// catch it and report it; nothing else in the program reports errors.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pc {

class DosError : public std::runtime_error {
 public:
  DosError(int16_t number, std::string detail, int32_t line = 0)
      : std::runtime_error(std::move(detail)), number_(number), line_(line) {}
  int16_t number() const { return number_; }
  int32_t line() const { return line_; }

 private:
  int16_t number_;
  int32_t line_;
};

// Error numbers used by name in the code.
namespace err {
inline constexpr int16_t IllegalFunctionCall = 5;
inline constexpr int16_t Overflow = 6;
inline constexpr int16_t OutOfMemory = 7;
inline constexpr int16_t DeviceTimeout = 24;
inline constexpr int16_t BadFileNumber = 52;
inline constexpr int16_t FileNotFound = 53;
inline constexpr int16_t BadFileMode = 54;
inline constexpr int16_t DeviceIoError = 57;
inline constexpr int16_t FileAlreadyExists = 58;
inline constexpr int16_t DiskFull = 61;
inline constexpr int16_t InputPastEnd = 62;
inline constexpr int16_t BadRecordNumber = 63;
inline constexpr int16_t BadFileName = 64;
inline constexpr int16_t DeviceUnavailable = 68;
inline constexpr int16_t PermissionDenied = 70;
inline constexpr int16_t PathFileAccessError = 75;
inline constexpr int16_t PathNotFound = 76;
}  // namespace err

// Maps an errno value to the error number whose message describes it.
int16_t errnoToDosError(int e);

}  // namespace pc
