// The netpbm family, read here: P1-P3 (plain text), P4-P6 (binary) and P7 (PAM). One header
// grammar serves all seven.

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "library/media/img/decoders.h"
#include "library/media/img/limits.h"

namespace tuvel_library::img {

namespace {

// A reading position in the input. Numbers and words skip blanks first and stop at the first byte
// that isn't theirs. here, left and advance do no bounds checks, so callers test at_end or left
// before.
class Cursor {
 public:
  explicit Cursor(Bytes data) : data_(data) {}

  bool at_end() const { return pos_ >= data_.size(); }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return data_.size() - pos_; }
  const std::uint8_t* here() const { return data_.data() + pos_; }
  void advance(std::size_t n) { pos_ += n; }

  // Skips blanks and "#" comments up to the end of their line.
  void skip_space() {
    while (!at_end()) {
      const std::uint8_t c = data_[pos_];
      if (c == '#') {
        while (!at_end() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else {
        return;
      }
    }
  }

  // Reads a decimal number and stops after its last digit. No digit at all, or a value that could
  // overflow, gives nullopt.
  std::optional<std::uint64_t> number() {
    skip_space();
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (!at_end() && data_[pos_] >= '0' && data_[pos_] <= '9') {
      // Up to this limit value * 10 + 9 still fits in 64 bits.
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + (data_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  // One plain-bitmap digit: P1 needs no blank between its pixels.
  std::optional<std::uint8_t> bit() {
    skip_space();
    if (at_end() || (data_[pos_] != '0' && data_[pos_] != '1')) return std::nullopt;
    return static_cast<std::uint8_t>(data_[pos_++] - '0');
  }

  // A view into the input, not a copy. It is empty at the end of the data, which read_pam_header
  // takes as a missing ENDHDR.
  std::string_view word() {
    skip_space();
    const std::size_t start = pos_;
    while (!at_end() && data_[pos_] > ' ') ++pos_;
    return std::string_view(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
  }

  // The rest of a PAM header line.
  void skip_line() {
    while (!at_end() && data_[pos_] != '\n') ++pos_;
  }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

struct Header {
  int kind = 0;  // 1..7
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t depth = 1;
  std::uint64_t maxval = 255;
};

std::expected<Header, ImageError> pnm_fail(std::string message) {
  return std::unexpected(ImageError::decoding(ImgFormat::Pnm, std::move(message)));
}

// Fields may come in any order, and a repeated one overrides the earlier value. The four flags are
// needed because the defaults in Header can't be told from values that were read.
std::expected<Header, ImageError> read_pam_header(Cursor& in) {
  Header h;
  h.kind = 7;
  bool have_w = false, have_h = false, have_d = false, have_m = false;
  for (;;) {
    const std::string_view key = in.word();
    if (key.empty()) return pnm_fail("the header does not end with ENDHDR");
    if (key == "ENDHDR") break;
    // Its value is text, so it is skipped before number would fail on it; DEPTH alone sets the
    // channels.
    if (key == "TUPLTYPE") {
      in.skip_line();
      continue;
    }
    auto value = in.number();
    if (!value) return pnm_fail("a header value is not a number");
    if (key == "WIDTH") {
      h.width = *value;
      have_w = true;
    } else if (key == "HEIGHT") {
      h.height = *value;
      have_h = true;
    } else if (key == "DEPTH") {
      h.depth = *value;
      have_d = true;
    } else if (key == "MAXVAL") {
      h.maxval = *value;
      have_m = true;
    } else {
      return pnm_fail("unknown header field");
    }
  }
  if (!have_w || !have_h || !have_d || !have_m) return pnm_fail("a header field is missing");
  if (h.depth < 1 || h.depth > 4) return pnm_fail("only 1 to 4 samples per pixel are supported");
  // ENDHDR ends its line.
  in.skip_line();
  // Steps over the newline to the first sample; at the end of the data there is none to step over.
  if (!in.at_end()) in.advance(1);
  return h;
}

// Leaves the cursor on the first sample of a binary file, or before the text of a plain one. P7
// has named fields and goes to read_pam_header.
std::expected<Header, ImageError> read_header(Cursor& in, Bytes data) {
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '7') {
    return pnm_fail("not a netpbm file");
  }
  in.advance(2);
  const int kind = data[1] - '0';
  if (kind == 7) return read_pam_header(in);
  Header h;
  h.kind = kind;
  h.depth = (kind == 3 || kind == 6) ? 3 : 1;
  auto w = in.number();
  auto ht = w ? in.number() : std::nullopt;
  if (!w || !ht) return pnm_fail("the header has no picture size");
  h.width = *w;
  h.height = *ht;
  if (kind == 1 || kind == 4) {
    // Bitmaps have no maximum value in their header; reading one would eat the first pixels.
    h.maxval = 1;
  } else {
    auto m = in.number();
    if (!m) return pnm_fail("the header has no maximum value");
    h.maxval = *m;
  }
  // Exactly one blank separates a binary header from its samples.
  if (kind >= 4) {
    if (in.at_end()) return pnm_fail("the data ends before the picture is complete");
    // Not skip_space: a sample byte may equal a blank or '#' and would be lost.
    in.advance(1);
  }
  return h;
}

// Maps 0 to maxval onto 0 to 255, rounded to nearest: 7 of 15 gives (1785 + 7) / 15 = 119.
// Clamping first also keeps the product from overflowing for huge plain-text numbers.
std::uint8_t scale(std::uint64_t v, std::uint64_t maxval) {
  if (v >= maxval) return 255;
  return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
}

}  // namespace

std::expected<Image, ImageError> decode_pnm(Bytes data) {
  Cursor in(data);
  auto header = read_header(in, data);
  if (!header) return std::unexpected(std::move(header.error()));
  const Header& h = *header;
  // scale divides by maxval, so 0 must go; above 65535 a sample would need more than two bytes.
  if (h.maxval < 1 || h.maxval > 65535) {
    return std::unexpected(
        ImageError::decoding(ImgFormat::Pnm, "the maximum value lies outside 1 to 65535"));
  }
  // Comes before the sample count and the casts to 32 bits, since nothing after it bounds the
  // sides.
  if (auto ok = check_declared_size(ImgFormat::Pnm, h.width, h.height, data.size()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto channels = static_cast<std::uint8_t>(h.depth);
  const std::size_t samples = static_cast<std::size_t>(h.width * h.height * h.depth);
  const auto truncated = [] {
    return std::unexpected(
        ImageError::decoding(ImgFormat::Pnm, "the data ends before the picture is complete"));
  };
  // A binary file must hold all its samples before the picture is allocated.
  if (h.kind == 4) {
    // Rows are padded to whole bytes: a width of 10 takes 2 bytes. The binary loops below read
    // without checks and rely on this test.
    if (((h.width + 7) / 8) * h.height > in.left()) return truncated();
  } else if (h.kind >= 5) {
    if (samples * (h.maxval > 255 ? 2 : 1) > in.left()) return truncated();
  }
  Image image = Image::blank(static_cast<std::uint32_t>(h.width),
                             static_cast<std::uint32_t>(h.height), channels);
  std::uint8_t* out = image.pixels.data();
  switch (h.kind) {
    case 1:
      for (std::size_t i = 0; i < samples; ++i) {
        auto b = in.bit();
        if (!b) return truncated();
        out[i] = *b ? 0 : 255;  // 1 is black
      }
      break;
    case 2:
    case 3:
      for (std::size_t i = 0; i < samples; ++i) {
        auto v = in.number();
        // Plain files have no fixed length, so a shortage shows only here; text that isn't a
        // number ends in the same error.
        if (!v) return truncated();
        out[i] = scale(*v, h.maxval);
      }
      break;
    case 4: {
      const std::size_t stride = static_cast<std::size_t>((h.width + 7) / 8);
      for (std::uint64_t y = 0; y < h.height; ++y) {
        const std::uint8_t* row = in.here() + y * stride;
        for (std::uint64_t x = 0; x < h.width; ++x) {
          // The leftmost pixel is the high bit: x = 9 reads bit 6 of byte 1.
          const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
          *out++ = black ? 0 : 255;
        }
      }
      break;
    }
    default: {
      const std::uint8_t* s = in.here();
      // A PAM with maxval 1 (black and white) keeps 1 as white, unlike P1 and P4.
      for (std::size_t i = 0; i < samples; ++i) {
        std::uint64_t v = s[0];
        if (h.maxval > 255) {
          // Two-byte samples have the high byte first: 1, 2 is 258.
          v = (v << 8) | s[1];
          s += 2;
        } else {
          s += 1;
        }
        out[i] = scale(v, h.maxval);
      }
      break;
    }
  }
  return image;
}

}  // namespace tuvel_library::img
