/*
 * Turns a request object into a `Request`: the constant table pairs each method name with one
 * alternative of the variant, and `deserialize` hands the object to it. Only "tokenize" carries a
 * field, its text.
 */
#include "core/rpc/request.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {

namespace {

constexpr auto kRequestGroup = json::method_group<Request>(
    "Request", json::unit<Request::GetConfig>("get_config"),
    json::unit<Request::ReadPasteboardFiles>("read_pasteboard_files"),
    json::unit<Request::GetSelectionTags>("get_selection_tags"),
    json::kind<Request::Tokenize>("tokenize",
                                  json::field("text", &Request::Tokenize::text, json::text)));

}  // namespace

json::Result<Request> Request::deserialize(json::Object&& request) {
  return kRequestGroup.read(std::move(request));
}

}  // namespace tuvel_core::rpc
