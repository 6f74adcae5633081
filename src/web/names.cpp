// The name a decrypted file is offered under: the rules of the tool's
// builds, the strictest message.
#include "web/names.h"

#include "base/text.h"
#include "platform/platform.h"

namespace parvelin::web {
namespace {

// The Windows build's texts for the open errors of a received name: those
// of ERROR_FILENAME_EXCED_RANGE, ERROR_PATH_NOT_FOUND (the empty path) and
// ERROR_INVALID_NAME, as the system gives them in English (United States).
constexpr std::string_view kNameTooLong = "The filename or extension is too long.";
constexpr std::string_view kPathNotFound = "The system cannot find the path specified.";
constexpr std::string_view kInvalidName = "The filename, directory name, or volume label syntax is incorrect.";

Error OpenError(std::string_view name, std::string_view description) {
  std::string text = "open ";
  text += QuotePath(name);
  text += ": ";
  text += description;
  return Error(std::move(text));
}

}  // namespace

Result<std::string> ReceivedName(std::string_view filename, std::uint64_t length) {
  if (length > platform::kMaxReceivedName) {
    return OpenError(platform::CutReceivedName(filename), kNameTooLong);
  }
  const std::string_view name = platform::LastElement(filename);
  if (name.empty()) {
    return OpenError(name, kPathNotFound);
  }
  if (platform::IsReservedOnWindows(name)) {
    return OpenError(name, kInvalidName);
  }
  return std::string(name);
}

}  // namespace parvelin::web
