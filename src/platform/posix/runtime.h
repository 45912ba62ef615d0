#pragma once

#include <span>
#include <string_view>

namespace probe::posix {

// What the process settles once at start, before main runs.
struct Runtime {
  bool console;    // standard output is a terminal
  bool dualStack;  // one IPv6 socket can serve IPv4 too
};

// Defined in start.cpp; read on every line, so read in place rather than through a call.
extern const Runtime started;

inline const Runtime& runtime() noexcept { return started; }

// The system's text for an errno value, as error lines show it.
std::string_view errorCause(int code, std::span<char> buf) noexcept;

}  // namespace probe::posix
