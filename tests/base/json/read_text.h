#pragma once

// Test helper: read JSON text with a descriptor and tell what came of it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/engine.h"
#include "base/json/parse.h"

namespace tuvel_test {

// The value read, or a failure naming the error text.
template <class R>
auto read_text(const R& reader, std::string_view text,
               tuvel_base::json::ObjectModel model = tuvel_base::json::ObjectModel::Sorted) {
  auto value = tuvel_base::json::parse(text, model);
  EXPECT_TRUE(value.has_value()) << text;
  return reader.read(std::move(*value));
}

// "ok", or the error text.
template <class R>
std::string read_outcome(
    const R& reader, std::string_view text,
    tuvel_base::json::ObjectModel model = tuvel_base::json::ObjectModel::Sorted) {
  auto r = read_text(reader, text, model);
  return r ? std::string("ok") : r.error().message();
}

}  // namespace tuvel_test
