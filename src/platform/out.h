#pragma once

// Standard output, as the program uses it. One implementation per platform, picked by the build.

#include <span>
#include <string_view>

#include "core/error.h"

namespace probe::out {

// Hands the text and one line feed to standard output in one write, at once. A console shows
// the bytes decoded as UTF-8; a pipe or file receives them unchanged. Failures and short writes
// are dropped: a lost line must not stop the program, and the next line starts afresh. Text
// beyond kErrorLineCapacity bytes is not written.
void printLine(std::string_view text) noexcept;

// The error's line, its cause in the system's words, written as above. By value: the caller's
// error is never seen from here, so the compiler may keep an empty one out of memory.
void printLine(Error err) noexcept;

// The text printLine(err) writes before the line feed, made in `buf`.
std::string_view errorText(const Error& err, std::span<char, kErrorLineCapacity> buf) noexcept;

}  // namespace probe::out
