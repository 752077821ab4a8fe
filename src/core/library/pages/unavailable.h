#pragma once

// The page of a route whose page this build does not have yet (the pin lists, the single pin,
// the tags and the boards). It shows nothing: made for a route it logs an error naming the
// missing page, it writes no props, and a request only a page with a selection could answer
// gets an error instead of an empty answer.

#include <string>

#include "core/router/page.h"

namespace tuvel_core::library::pages {

namespace json = tuvel_base::json;
using router::page::Page;
using router::route::Route;

class UnavailablePage final : public Page {
 public:
  // The code of the error answered in the missing page's place.
  static constexpr std::int64_t kErrorCode = -32000;

  // `name` is the missing page's, as the log line shows it ("PinsPage").
  explicit UnavailablePage(std::string name) : name_(std::move(name)) {}

  void initialize(EventContext& ctx, const Route& route) override;
  std::optional<tuvel_rpc::Response> handle_request(EventContext& ctx, const Route& route,
                                                    rpc::Request request) override;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace tuvel_core::library::pages
