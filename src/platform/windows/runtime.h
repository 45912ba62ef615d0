#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "socket_api.h"

namespace probe::windows {

// What the process settles once at start, before main runs.
struct Runtime {
  HANDLE out;        // standard output, as it was at start
  bool console;      // standard output is a console
  int startupError;  // what WSAStartup returned; 0 when Winsock is ready
  bool dualStack;    // one IPv6 socket can serve IPv4 too
};

// Defined in start.cpp; read on every line, so read in place rather than through a call.
extern const Runtime started;

inline const Runtime& runtime() noexcept { return started; }

// The system's text for an error code, as error lines show it. `buf` must hold
// 3 * kMessageCapacity bytes (core/winmsg.h).
std::string_view errorCause(std::uint32_t code, std::span<char> buf) noexcept;

}  // namespace probe::windows
