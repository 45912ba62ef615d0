#pragma once

#include <cstdint>

namespace probe::net {

// SOCKET's type and INVALID_SOCKET's value, without pulling the Windows headers into every
// file that sees a socket.
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};

}  // namespace probe::net
