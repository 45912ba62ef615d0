/*
 * POSIX sockets are plain descriptors; -1, the failure value, means none.
 */
#pragma once

namespace probe::net {

using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;

}  // namespace probe::net
