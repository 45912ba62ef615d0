#pragma once

#include <span>
#include <string_view>

namespace probe::posix {

// What the process settles once at start, before main runs.
struct Runtime {
  bool console;    // standard output is a terminal
  bool dualStack;  // one IPv6 socket can serve IPv4 too
};

const Runtime& runtime() noexcept;

// The system's text for an errno value, as error lines show it.
std::string_view errorCause(int code, std::span<char> buf) noexcept;

}  // namespace probe::posix
