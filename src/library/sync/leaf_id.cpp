/*
 * Packs an object's kind and service id into a fixed 10-byte leaf id and unpacks it again, each
 * function undoing the other for every signed id.
 */
#include "library/sync/leaf_id.h"

namespace tuvel_library::sync {

std::string hash_id(std::uint16_t kind, std::int64_t remote_id) {
  std::string out(kLeafIdLength, '\0');
  out[0] = static_cast<char>(kind >> 8);
  out[1] = static_cast<char>(kind & 0xff);
  // Taken unsigned, a negative id keeps its bit pattern: -1 becomes eight ff bytes. Kind 1 with id
  // 258 gives 00 01 00 00 00 00 00 00 01 02.
  const auto bits = static_cast<std::uint64_t>(remote_id);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
  return out;
}

DecodedLeafId decode_hash_id(std::string_view id) {
  // The cast to an unsigned byte matters where char is signed: a byte of 80 or more would
  // otherwise widen to a negative number and overwrite the higher bits when it is or-ed in.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(id[i]); };
  DecodedLeafId out;
  out.kind = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
  std::uint64_t bits = 0;
  for (std::size_t i = 2; i < kLeafIdLength; ++i) bits = bits << 8 | byte(i);
  out.remote_id = static_cast<std::int64_t>(bits);
  return out;
}

}  // namespace tuvel_library::sync
