/*
 * Supplies the Windows cause text: errorCause hands winapiCause a lookup that asks FormatMessageW
 * for the system's message, with inserts ignored, and copies the wide characters into the char16_t
 * buffer.
 */
#include "core/winmsg.h"
#include "runtime.h"

namespace probe::windows {
namespace {

std::size_t systemMessage(std::uint32_t code, std::uint32_t language,
                          std::span<char16_t, kMessageCapacity> buf) noexcept {
  // wchar_t is the API's unit; copying keeps the two types apart.
  wchar_t wide[kMessageCapacity];
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, wide, kMessageCapacity, nullptr);
  for (DWORD i = 0; i < n && i < kMessageCapacity; ++i) buf[i] = static_cast<char16_t>(wide[i]);
  // The count is clamped to the buffer, so no caller reads past it.
  return n < kMessageCapacity ? n : kMessageCapacity;
}

}  // namespace

std::string_view errorCause(std::uint32_t code, std::span<char> buf) noexcept {
  return winapiCause(code, systemMessage, buf);
}

}  // namespace probe::windows
