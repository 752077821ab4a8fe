#pragma once

// UTF-8 and the UTF-16 code units the clipboard's file lists hold.

#include <expected>
#include <string>
#include <string_view>

namespace tuvel_native::platform {

// The text's UTF-16 code units; a byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::u16string to_utf16(std::string_view utf8);

// The units as UTF-8; an unpaired surrogate fails with "invalid utf-16: lone surrogate found".
std::expected<std::string, std::string> from_utf16(std::u16string_view units);

}  // namespace tuvel_native::platform
