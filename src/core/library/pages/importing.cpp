/*
 * Asks the remote for user information when the page opens and hands the answer to assoc. Without
 * a remote it logs an error and requests nothing.
 */
#include "core/library/pages/importing.h"

#include "base/log.h"
#include "core/event_context.h"
#include "core/remote/remote.h"
#include "core/rpc/remote_id.h"

namespace tuvel_core::library::pages::importing {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::pages::importing";

}  // namespace

void ImportingPage::initialize(EventContext& ctx, const Route& route) {
  if (ctx.remote == nullptr) {
    LOG_ERROR("The sign-in pool is not available: no user information for {}", route.to_string());
    return;
  }
  ctx.remote->get_user_info(rpc::RemoteId::route(route.id).token(kUserInfoToken));
}

// The token is ignored, since the page has only one request to answer.
void ImportingPage::on_data(EventContext& ctx, const Route& route, std::uint64_t,
                            json::Value data) {
  assoc(ctx, route, std::move(data));
}

}  // namespace tuvel_core::library::pages::importing
