#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "runtime.h"

namespace probe::posix {
namespace {

// strerror_r comes in two shapes; each overload takes the one the C library has.
[[maybe_unused]] const char* messageOf(int result, const char* buf) noexcept {
  return result == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* messageOf(const char* result, const char*) noexcept { return result; }

}  // namespace

std::string_view errorCause(int code, std::span<char> buf) noexcept {
  if (code == 0) return kNoCodeCause;
  buf[0] = '\0';
  const char* text = messageOf(strerror_r(code, buf.data(), buf.size()), buf.data());
  if (text == nullptr) return kNoCodeCause;
  return trimLineEnds(std::string_view(text));
}

}  // namespace probe::posix
