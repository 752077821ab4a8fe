/*
 * Ties each selection operation to its wire name in one table, which serves both directions:
 * `name` indexes it and `read_selection_op` parses with it.
 */
#include "library/event_loop/selection_op.h"

#include "base/json/engine.h"

namespace tuvel_library::event_loop {
namespace {

// The entries must stay in the enum's declaration order, because `name` uses the enumerator's
// number as index: Toggle is 1 and finds "toggle".
constexpr auto kSelectionOpReader = json::externally_tagged<SelectionOp>(
    "SelectionOp", json::unit("clear", SelectionOp::Clear),
    json::unit("toggle", SelectionOp::Toggle), json::unit("select", SelectionOp::Select),
    json::unit("deselect", SelectionOp::Deselect), json::unit("exclusive", SelectionOp::Exclusive),
    json::unit("select_range", SelectionOp::SelectRange),
    json::unit("select_all", SelectionOp::SelectAll));

}  // namespace

std::string_view name(SelectionOp op) {
  return kSelectionOpReader.names()[static_cast<std::size_t>(op)];
}

json::Result<SelectionOp> read_selection_op(json::Value&& value) {
  return kSelectionOpReader.read(std::move(value));
}

}  // namespace tuvel_library::event_loop
