// The service's writes: follows, creations, updates, covers, order and deletions.
#include "nuvolk/client/with_refresh.h"

namespace tuvel_nuvolk::client {
namespace {

// Keeps the order and any duplicates: {3, 1, 2} gives "3,1,2". An empty list gives an empty
// string, and there is no trailing comma.
std::string joined(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

// Keeps "not given" apart from "given as empty": an absent value leaves the key out of the form,
// while an empty string is pushed with the key.
void push_if(QueryString& form, std::string_view key, const std::optional<std::string>& value) {
  if (value) form.push(key, *value);
}

// The default closes the path with a slash, so id 5 gives "/boards/5/"; with "/follow" it gives
// "/boards/5/follow". A `rest` must bring its own leading slash.
std::string board_path(std::int64_t id, std::string_view rest = "/") {
  return "/boards/" + std::to_string(id) + std::string(rest);
}

}  // namespace

// The braces are an absent body, which post_form sends as an empty one; the path alone says what
// to do.
ApiResult Client::follow_board(std::int64_t board_id) const {
  return with_refresh([&] { return inner_.post_form(board_path(board_id, "/follow"), {}); });
}

ApiResult Client::unfollow_board(std::int64_t board_id) const {
  return with_refresh([&] { return inner_.post_form(board_path(board_id, "/unfollow"), {}); });
}

ApiResult Client::follow_user(std::int64_t user_id) const {
  return with_refresh(
      [&] { return inner_.post_form("/users/" + std::to_string(user_id) + "/follow", {}); });
}

ApiResult Client::unfollow_user(std::int64_t user_id) const {
  return with_refresh(
      [&] { return inner_.post_form("/users/" + std::to_string(user_id) + "/unfollow", {}); });
}

// Title and privacy go out on every call; description and category only when given.
ApiResult Client::create_board(std::string_view title, bool is_private,
                               const std::optional<std::string>& description,
                               const std::optional<std::string>& category) const {
  return with_refresh([&] {
    // The form is local to the lambda, so a repeated run starts from an empty one and cannot push
    // a key twice.
    QueryString form;
    form.push("title", title);
    form.push("is_private", is_private ? "true" : "false");
    push_if(form, "description", description);
    push_if(form, "category", category);
    return inner_.post_form("/boards/", form.str());
  });
}

// Sends only the fields that are given; with none given the form is empty, but the request is
// still made.
ApiResult Client::update_board(std::int64_t board_id, const std::optional<std::string>& title,
                               const std::optional<std::string>& description,
                               const std::optional<std::string>& category,
                               std::optional<std::int16_t> is_private) const {
  return with_refresh([&] {
    QueryString form;
    push_if(form, "title", title);
    push_if(form, "description", description);
    push_if(form, "category", category);
    // Sent as a decimal number, 1 as "1", unlike create_board, which sends the words "true" and
    // "false".
    if (is_private) form.push("is_private", std::to_string(*is_private));
    return inner_.post_form(board_path(board_id), form.str());
  });
}

// Each tag gets its own indexed key, so {"a", "b"} is pushed as tags[0] and tags[1], in list
// order. An empty list pushes no key and so sends the same form as an absent list.
ApiResult Client::update_pin(std::int64_t pin_id, std::optional<std::int64_t> board_id,
                             const std::optional<std::string>& text,
                             const std::optional<std::string>& link,
                             const std::optional<std::vector<std::string>>& tags) const {
  return with_refresh([&] {
    QueryString form;
    if (board_id) form.push("board_id", std::to_string(*board_id));
    push_if(form, "text", text);
    push_if(form, "link", link);
    if (tags) {
      for (std::size_t i = 0; i < tags->size(); ++i) {
        form.push("tags[" + std::to_string(i) + "]", (*tags)[i]);
      }
    }
    return inner_.post_form("/pins/" + std::to_string(pin_id) + "/", form.str());
  });
}

// Posts to the same address as update_pin; the move_only field is what sets the two requests
// apart. It is pushed even when no board is given.
ApiResult Client::move_pin(std::int64_t pin_id, std::optional<std::int64_t> board_id) const {
  return with_refresh([&] {
    QueryString form;
    if (board_id) form.push("board_id", std::to_string(*board_id));
    form.push("move_only", "true");
    return inner_.post_form("/pins/" + std::to_string(pin_id) + "/", form.str());
  });
}

ApiResult Client::set_board_cover(std::int64_t board_id, std::int64_t pin_id) const {
  return with_refresh([&] {
    // The id -1 is reserved to mean "no cover": it turns the call into a DELETE on the path that
    // otherwise takes the POST, and is never sent as a pin id.
    if (pin_id == -1) return inner_.del(board_path(board_id, "/board-cover"));
    QueryString form;
    form.push("pin_id", std::to_string(pin_id));
    return inner_.post_form(board_path(board_id, "/board-cover"), form.str());
  });
}

// The position in the list is the only order sent, so callers must pass the ids already arranged.
ApiResult Client::reorder_boards(const std::vector<std::int64_t>& board_ids) const {
  return with_refresh([&] {
    QueryString form;
    form.push("ids", joined(board_ids));
    return inner_.post_form("/boards/sort", form.str());
  });
}

ApiResult Client::create_collection(std::string_view title,
                                    const std::optional<std::string>& description) const {
  return with_refresh([&] {
    QueryString form;
    form.push("title", title);
    push_if(form, "description", description);
    return inner_.post_form("/collections/", form.str());
  });
}

// Sends only what is given, as update_board does.
ApiResult Client::update_collection(std::int64_t collection_id,
                                    const std::optional<std::string>& title,
                                    const std::optional<std::string>& description,
                                    const std::optional<std::vector<std::int64_t>>& board_ids,
                                    std::optional<std::int32_t> seq) const {
  return with_refresh([&] {
    QueryString form;
    push_if(form, "title", title);
    push_if(form, "description", description);
    // One key holds the whole list, {4, 9} as "4,9". Unlike the tags of update_pin, an empty list
    // still pushes its key, with an empty value, and so differs from an absent one.
    if (board_ids) form.push("board_ids", joined(*board_ids));
    if (seq) form.push("seq", std::to_string(*seq));
    return inner_.post_form("/collections/" + std::to_string(collection_id) + "/", form.str());
  });
}

ApiResult Client::delete_pin(std::int64_t pin_id) const {
  return with_refresh([&] { return inner_.del("/pins/" + std::to_string(pin_id) + "/"); });
}

// Uses the default ending of board_path: board 5 is deleted at "/boards/5/", the address
// update_board posts to.
ApiResult Client::delete_board(std::int64_t board_id) const {
  return with_refresh([&] { return inner_.del(board_path(board_id)); });
}

ApiResult Client::delete_collection(std::int64_t collection_id) const {
  return with_refresh(
      [&] { return inner_.del("/collections/" + std::to_string(collection_id) + "/"); });
}

}  // namespace tuvel_nuvolk::client
