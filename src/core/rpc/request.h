#pragma once

// The front end's requests, selected by "method"; the request's "id" stays with the channel.

#include <string>
#include <variant>

#include "base/json/error.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct Request {
  struct GetConfig {
    bool operator==(const GetConfig&) const = default;
  };
  struct ReadPasteboardFiles {
    bool operator==(const ReadPasteboardFiles&) const = default;
  };
  struct GetSelectionTags {
    bool operator==(const GetSelectionTags&) const = default;
  };
  // The text to split into search words.
  struct Tokenize {
    std::string text;
    bool operator==(const Tokenize&) const = default;
  };

  std::variant<GetConfig, ReadPasteboardFiles, GetSelectionTags, Tokenize> value;

  // The whole request object: only "method" and "params" count ("id" and any other member are
  // skipped).
  static json::Result<Request> deserialize(json::Object&& request);

  bool operator==(const Request&) const = default;
};

}  // namespace tuvel_core::rpc
