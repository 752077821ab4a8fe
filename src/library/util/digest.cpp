/*
 * Hashes the raw bytes with sha1 and spells the result with to_hex.
 */
#include "library/util/digest.h"

#include "library/util/hex.h"
#include "library/util/sha1.h"

namespace tuvel_library::util {

std::string sha1_hex(std::string_view text) { return to_hex(sha1(text)); }

}  // namespace tuvel_library::util
