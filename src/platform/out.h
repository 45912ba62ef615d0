#pragma once

// Standard output, as the program uses it. One implementation per platform, picked by the build.

#include <string_view>

namespace probe::out {

// Hands the text and one line feed to standard output in one write, at once. A console shows
// the bytes decoded as UTF-8; a pipe or file receives them unchanged. Failures and short writes
// are dropped: a lost line must not stop the program, and the next line starts afresh.
void printLine(std::string_view text) noexcept;

}  // namespace probe::out
