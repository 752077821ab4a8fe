/*
 * Hashes a byte string to 32 bits in three stages: whole four-byte blocks are mixed into the
 * state, then the one to three bytes left over, then the length and a final scramble. The
 * arithmetic is on unsigned 32-bit values and wraps, which the result depends on.
 */
#include "library/util/murmur3.h"

#include <bit>

namespace tuvel_library::util {

// Small enough to keep here; no packaged library offers this exact variant as a plain call.
std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed) {
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t length = bytes.size();
  const std::size_t blocks = length / 4;

  std::uint32_t h = seed;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Blocks are read little-endian whatever the machine.
    std::uint32_t k = static_cast<std::uint32_t>(data[4 * i]) |
                      static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
                      static_cast<std::uint32_t>(data[4 * i + 2]) << 16 |
                      static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
    k *= c1;
    k = std::rotl(k, 15);
    k *= c2;
    h ^= k;
    h = std::rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }

  const unsigned char* tail = data + 4 * blocks;
  std::uint32_t k = 0;
  // The cases fall through so that each left-over byte lands at its little-endian place: 7 bytes
  // make one block, and tail[2], tail[1] and tail[0] go to bits 16, 8 and 0.
  switch (length & 3) {
    case 3:
      k ^= static_cast<std::uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<std::uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = std::rotl(k, 15);
      k *= c2;
      h ^= k;
      break;
    default:
      break;
  }

  h ^= static_cast<std::uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

}  // namespace tuvel_library::util
