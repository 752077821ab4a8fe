#pragma once

// Why a job failed. Stored as the failed task's message in its text form, the tag first and the
// fields in declared order: {"error":"download","url":"...","reason":"..."}. The value form (for
// the front end) has the same members ordered by key.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::jobs {

namespace json = tuvel_base::json;

struct JobError {
  struct Download {
    std::string url;
    std::string reason;
    bool operator==(const Download&) const = default;
  };
  struct FileDelete {
    std::string path;
    std::string reason;
    bool operator==(const FileDelete&) const = default;
  };
  struct FileNotExists {
    std::string path;
    bool operator==(const FileNotExists&) const = default;
  };
  struct InvalidImageUrl {
    std::string url;
    bool operator==(const InvalidImageUrl&) const = default;
  };
  struct ImageFormat {
    std::string path;
    std::string message;
    bool operator==(const ImageFormat&) const = default;
  };
  struct PinDuplicated {
    std::vector<std::int64_t> pin_ids;
    bool operator==(const PinDuplicated&) const = default;
  };

  std::variant<Download, FileDelete, FileNotExists, InvalidImageUrl, ImageFormat, PinDuplicated>
      value;

  // The stored text form: compact, "error" first, then the fields in declared order.
  std::string to_text() const;
  // The value form: the same members, ordered by key.
  json::Value to_json() const;
  // Tagged by "error" (anywhere in an object, or an array's first element).
  static json::Result<JobError> deserialize(json::Value&& value);
  // Reads a stored text (document order, so a repeated field is an error).
  static json::Result<JobError> from_json_text(std::string_view text);
  // "Download { url: \"http://a\", reason: \"timeout\" }".
  std::string debug() const;

  bool operator==(const JobError&) const = default;
};

}  // namespace tuvel_library::jobs
