#pragma once

#include <cstddef>

namespace tuvel_rpc {

// A notification line longer than this reaches the output in pieces of at least this size (each
// but the last), never interleaved with another line.
inline constexpr std::size_t kNotificationPiece = 64 * 1024;

}  // namespace tuvel_rpc
