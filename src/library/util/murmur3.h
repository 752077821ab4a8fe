#pragma once

#include <cstdint>
#include <string_view>

namespace tuvel_library::util {

// The 32-bit MurmurHash3 of `bytes` (the x86 32-bit variant). The hash tree places its leaves by
// it, and the sync server places them the same way, so the value is part of the wire format.
std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed);

}  // namespace tuvel_library::util
