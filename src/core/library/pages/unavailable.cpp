/*
 * Stands in for a missing page by logging an error when it is initialized and answering a
 * selection request with an error that carries the page's name.
 */
#include "core/library/pages/unavailable.h"

#include <variant>

#include "base/log.h"

namespace tuvel_core::library::pages {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::pages";

}  // namespace

void UnavailablePage::initialize(EventContext&, const Route& route) {
  LOG_ERROR("{} is not available in this build: {} shows nothing", name_, route.to_string());
}

std::optional<tuvel_rpc::Response> UnavailablePage::handle_request(EventContext&, const Route&,
                                                                   rpc::Request request) {
  // No value means this page does not answer; the error below is a filled optional, so the two
  // stay distinct.
  if (!std::holds_alternative<rpc::Request::GetSelectionTags>(request.value)) return std::nullopt;
  return std::unexpected(tuvel_rpc::RemoteError::custom(
      kErrorCode, name_ + " is not available in this build: it has no selection to read tags of"));
}

}  // namespace tuvel_core::library::pages
