// The fake service's token endpoint and its API calls.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <iterator>

#include "fakes/service/fake_service_api.h"
#include "fakes/service/form.h"

namespace tuvel_test::service {
namespace {

using json = nlohmann::json;
using Segments = std::vector<std::string>;

// Answers HTTP requests for a fake service straight from the state held in FakeService. token
// checks a signed client credential and trades one of three grants for a token pair, and call
// handles the other API requests, passing through authorize before it touches boards, pins or
// collections. call cuts the path into segments, tries them against patterns method by method, and
// builds its JSON from the maps, with order_ giving the sequence of the boards. Nothing here takes
// a lock, so the caller has to hold the service's lock from the lookup until the reply is built.
constexpr std::int64_t kTimeTolerance = 300;
// Page size used when "limit" is absent, negative or not a number.
constexpr std::size_t kDefaultLimit = 100;

// Writes each digest byte as two lowercase digits, high half first, so 0x3f becomes "3f" and an
// MD5 comes out as 32 characters. The array has room for the largest digest, and only the length
// that EVP_Digest reports is read.
std::string md5_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// Strict decoding: the text must be non-empty and a multiple of four characters long, so unpadded
// input gives none.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for every four characters and turns padding into zero
  // bytes, which have to be cut off here. For "QQ==" it returns 3, and taking off 2 leaves the
  // single byte "A".
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with('=')) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

// Reads a whole decimal text, with an optional minus sign. Blanks, a plus sign, an empty text, a
// value beyond 64 bits or trailing characters all give none; "12a" fails because parsing stops
// before the end.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// "/boards/5/" as {"boards", "5", ""}; "/" as {""}.
Segments split(std::string_view path) {
  // The result has at least one segment, and a trailing slash adds an empty last one, so
  // "/boards/5" and "/boards/5/" are different paths to match.
  Segments out;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    // Decoding comes after the cut, so a slash that decoding produces stays inside its segment and
    // does not start a new one.
    out.push_back(form_decode(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The path against a pattern such as "/boards/{}/pins": the captured segments, or none.
std::optional<Segments> match(const Segments& path, std::string_view pattern) {
  // The pattern goes through the same split, so its trailing slash counts too: "/boards/5/"
  // against "/boards/{}/" captures {"5"}, while "/boards/5" has one segment too few. A "{}" takes
  // whatever text stands there, even an empty one, so callers still have to check the captured id.
  const Segments want = split(pattern);
  if (want.size() != path.size()) return std::nullopt;
  Segments captured;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      captured.push_back(path[i]);
    } else if (want[i] != path[i]) {
      return std::nullopt;
    }
  }
  return captured;
}

// The service writes its ids as numbers or as decimal texts; the fake mixes both by the id.
json id_json(std::int64_t id) { return id % 2 == 0 ? json(id) : json(std::to_string(id)); }

// An absent text becomes an explicit null, so the key stays in the object.
json opt(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Inverse of split_ids for a list of ids: {7, 9} becomes "7,9", and an empty list becomes an empty
// text.
std::string joined(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  return out;
}

// Pieces that are not numbers are skipped without failing the whole list, so "7,x,9" gives {7, 9}.
// Order and duplicates are kept; a caller that needs distinct ids has to filter them.
std::vector<std::int64_t> split_ids(std::string_view text) {
  std::vector<std::int64_t> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    if (auto n = number(text.substr(0, comma))) out.push_back(*n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The entry of `map` whose id `text` names, or its end.
template <class Map>
auto lookup(Map& map, const std::string& text) {
  // An unreadable id and an unknown one both end up as map.end(), which lets callers answer both
  // with a single test. The iterator comes from the caller's own map, so it can be used to edit or
  // erase the entry.
  const auto id = number(text);
  return id ? map.find(*id) : map.end();
}

net::Reply ok(const json& body) { return json_reply(200, body); }
net::Reply not_found() { return refusal(404, "Not found"); }

}  // namespace

std::int64_t FakeService::Api::now(const FakeService& s) {
  // The skew moves the fake's clock against the real one. It affects the signature's time check as
  // well as the creation and deletion times, which all come through here.
  const auto t = std::chrono::system_clock::now() + s.skew_;
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

net::Reply FakeService::Api::token(FakeService& s, const net::ReceivedRequest& r) {
  // Failures past the method check share this OAuth shape and status 400; only the error code
  // tells them apart.
  auto auth_error = [](std::string_view error) {
    return json_reply(400, {{"error", error}, {"error_description", "refused"}});
  };
  if (r.method != "POST") return refusal(405, "Method not allowed");

  // The client signature: "Basic " + Base64(key ":" time ":" md5(secret time)).
  const std::string* header = r.header("authorization");
  if (header == nullptr || !header->starts_with("Basic ")) return auth_error("unauthorized_client");
  const std::optional<std::string> credential = base64_decode(header->substr(6));
  if (!credential) return auth_error("unauthorized_client");
  const std::size_t c1 = credential->find(':');
  // When the first colon is missing, the search starts at npos and finds nothing, so both
  // positions are npos and the next line refuses. Without that choice, c1 + 1 would wrap to 0 and
  // search from the start.
  const std::size_t c2 = credential->find(':', c1 == std::string::npos ? c1 : c1 + 1);
  if (c1 == std::string::npos || c2 == std::string::npos) return auth_error("unauthorized_client");
  const std::string key = credential->substr(0, c1);
  // The time is kept as text because the digest covers its exact characters; hashing a number
  // printed again would reject a time sent with leading zeros.
  const std::string time = credential->substr(c1 + 1, c2 - c1 - 1);
  const std::string digest = credential->substr(c2 + 1);
  const std::optional<std::int64_t> seconds = number(time);
  if (key != s.options_.client_key || !seconds ||
      digest != md5_hex(s.options_.client_secret + time)) {
    return auth_error("unauthorized_client");
  }
  // Tested after the signature, so this separate error code reaches only a client whose key and
  // digest were right. A difference of exactly 300 seconds still passes and 301 is refused, in
  // either direction.
  if (std::llabs(*seconds - now(s)) > kTimeTolerance) return auth_error("invalid_client_time");

  const net::Fields form = parse_form(r.body);
  // A missing field reads as an empty text, so the grants below compare it like any other value.
  auto value = [&](std::string_view k) {
    const std::string* v = field(form, k);
    return v ? *v : std::string();
  };
  const std::string grant = value("grant_type");
  const Account& account = s.options_.account;
  if (grant == "password") {
    if (value("username") != account.username || value("password") != account.password) {
      return auth_error("invalid_grant");
    }
  } else if (grant == "authorization_code") {
    // The code maps to the redirect URI it was given for, and both must agree. It is erased only
    // after that match, so a wrong URI leaves the code usable while a successful exchange uses it
    // up.
    auto it = s.codes_.find(value("code"));
    if (it == s.codes_.end() || it->second != value("redirect_uri")) {
      return auth_error("invalid_grant");
    }
    s.codes_.erase(it);
  } else if (grant == "refresh_token") {
    // A refresh token is spent by its use.
    auto it = s.refresh_tokens_.find(value("refresh_token"));
    // The flag is true once the token has been used. The entry stays in the map, and a second use
    // gets the same answer as an unknown token.
    if (it == s.refresh_tokens_.end() || it->second) return auth_error("invalid_grant");
    it->second = true;
  } else {
    return auth_error("unsupported_grant_type");
  }
  // Reached only after a grant was accepted, so a refused request issues no tokens.
  const TokenPair pair = s.issue_locked();
  return ok({{"access_token", pair.access_token},
             {"refresh_token", pair.refresh_token},
             {"token_type", "bearer"},
             {"expires_in", 7200}});
}

std::optional<net::Reply> FakeService::Api::authorize(FakeService& s,
                                                      const net::ReceivedRequest& r) {
  const std::string* header = r.header("authorization");
  if (header == nullptr || !header->starts_with("Bearer ")) return refusal(401, "Login required");
  // Picks the configured reply with the longest prefix of the request path, or a plain 403 when no
  // prefix fits. With "/" and "/boards" configured, "/boards/5/" gets the second. On equal length
  // the later entry wins, and because of >= an empty prefix can serve as a catch-all.
  auto refused = [&](std::string_view msg) {
    const net::Reply* form = nullptr;
    std::size_t longest = 0;
    for (const auto& [prefix, reply] : s.token_refusals_) {
      if (r.path.starts_with(prefix) && prefix.size() >= longest) {
        form = &reply;
        longest = prefix.size();
      }
    }
    return form ? *form : refusal(403, msg);
  };
  auto token = s.access_tokens_.find(header->substr(7));
  if (token == s.access_tokens_.end()) return refused("Token invalid");
  // Counts this request as a use. With a limit of 2, the first two requests pass; the third raises
  // uses to 3, marks the token expired and is itself refused below. An expired token is no longer
  // counted.
  if (!token->second.expired) {
    ++token->second.uses;
    if (token->second.limit && token->second.uses > *token->second.limit) {
      token->second.expired = true;
    }
  }
  // Tested after the count, so the request that goes over the limit is caught here as well as
  // those with a token that had expired before.
  if (token->second.expired) return refused("Token expired");
  return std::nullopt;
}

net::Reply FakeService::Api::call(FakeService& s, const net::ReceivedRequest& r) {
  const Segments path = split(r.path);
  const Account& account = s.options_.account;

  auto user_json = [&] {
    return json{{"user_id", account.user_id},
                {"urlname", account.urlname},
                {"username", account.username},
                {"avatar", {{"key", "avatar-" + std::to_string(account.user_id)},
                            {"type", "image/png"}}}};
  };
  // Counted afresh from pins_ for each board, so moves and deletions need no counter to be kept in
  // step.
  auto pin_count = [&](std::int64_t board_id) {
    return std::count_if(s.pins_.begin(), s.pins_.end(),
                         [&](const auto& p) { return p.second.board_id == board_id; });
  };
  auto board_json = [&](const Board& b) {
    const auto at = std::find(s.order_.begin(), s.order_.end(), b.board_id);
    // Counts down along order_: of three boards the first gets 3 and the last 1. A board that is
    // not in order_ yet would get 0, so it has to be inserted before its JSON is built.
    const auto seq = static_cast<std::int32_t>(s.order_.end() - at);
    return json{{"board_id", id_json(b.board_id)},
                {"user_id", std::to_string(account.user_id)},  // ids come as texts too
                {"title", b.title},
                {"description", opt(b.description)},
                {"category_id", opt(b.category_id)},
                {"pin_count", pin_count(b.board_id)},
                {"follow_count", 0},
                {"like_count", 0},
                {"is_private", b.is_private},
                {"seq", seq},
                {"following", b.following},
                {"user", user_json()},
                {"extra", {{"cover", {{"pin_id", b.cover_pin_id ? json(*b.cover_pin_id)
                                                                : json(nullptr)}}}}}};
  };
  auto pin_json = [&](const Pin& p) {
    json file = {{"farm", "farm1"}, {"bucket", "quarm"}, {"key", p.file_key},
                 {"type", p.file_type}, {"width", p.width}, {"height", p.height}, {"frames", 1}};
    // Unlike the nullable fields below, an unknown length leaves the key out altogether.
    if (p.file_length) file["file_length"] = *p.file_length;
    return json{{"pin_id", id_json(p.pin_id)},
                {"board_id", std::to_string(p.board_id)},  // ids come as texts too
                {"file_id", p.file_id},
                {"file", file},
                {"media_type", 0},
                {"source", opt(p.source)},
                {"orig_source", nullptr},
                {"link", opt(p.link)},
                {"raw_text", opt(p.raw_text)},
                {"created_at", p.created_at},
                {"is_private", 0},
                {"user", user_json()},
                {"tags", p.tags}};
  };
  auto collection_json = [&](const Collection& c) {
    return json{{"collection_id", id_json(c.collection_id)}, {"user_id", account.user_id},
                {"title", c.title},                 {"description", c.description},
                {"seq", c.seq},                     {"created_at", c.created_at},
                {"board_ids", joined(c.board_ids)}};
  };

  const net::Fields query = parse_form(r.query);
  const net::Fields form = parse_form(r.body);
  // An unreadable number counts as absent, so a malformed "since", "max" or "limit" falls back to
  // the default and is not refused.
  auto query_number = [&](std::string_view key) -> std::optional<std::int64_t> {
    const std::string* v = field(query, key);
    return v ? number(*v) : std::nullopt;
  };
  auto limit = [&] {
    const auto n = query_number("limit");
    return n && *n >= 0 ? static_cast<std::size_t>(*n) : kDefaultLimit;
  };
  // Pins by id: after "since" going up, or below "max" going down; the walk ends at the limit.
  auto pins_page = [&](auto keep) {
    const std::size_t most = limit();
    // An explicit array, since a default json is null and an empty page would otherwise be sent as
    // null.
    json out = json::array();
    const auto add = [&](const Pin& p) {
      if (keep(p)) out.push_back(pin_json(p));
    };
    // "since" wins when both bounds are sent. upper_bound leaves out the named pin itself: with
    // pins 3, 5 and 8, since=3 gives 5, 8.
    if (const auto since = query_number("since")) {
      for (auto it = s.pins_.upper_bound(*since); it != s.pins_.end() && out.size() < most; ++it) {
        add(it->second);
      }
    } else {
      const auto max = query_number("max");
      // A reverse iterator points at the element before its base, so starting from lower_bound
      // leaves out "max" itself: with pins 3, 5 and 8, max=8 gives 5, 3. The pin named by "max"
      // need not exist any more.
      auto it = std::make_reverse_iterator(max ? s.pins_.lower_bound(*max) : s.pins_.end());
      for (; it != s.pins_.rend() && out.size() < most; ++it) add(it->second);
    }
    return ok({{"pins", out}});
  };
  // Boards in the account's order, those after the board "max" names.
  auto boards_page = [&] {
    json out = json::array();
    const auto max = query_number("max");
    // Without "max" the page starts at the first board. If "max" names a board that is not in
    // order_, it never starts and the page is empty.
    bool started = !max.has_value();
    for (std::int64_t id : s.order_) {
      // Added before the test for "max", so the named board itself is left out. at() throws on an
      // id without a board, so order_ may hold only ids found in boards_.
      if (started && out.size() < limit()) out.push_back(board_json(s.boards_.at(id)));
      if (max && id == *max) started = true;
    }
    return ok({{"boards", out}});
  };
  // An unreadable id compares as an empty optional, which is unequal to any user id.
  auto is_user = [&](const std::string& text) { return number(text) == account.user_id; };

  if (r.method == "GET" && r.path == "/v2/config") {
    return ok({{"api_version", 2}, {"upload_max_size", 20 * 1024 * 1024}, {"notice", nullptr}});
  }

  // Every other call needs a live access token.
  if (std::optional<net::Reply> refused = authorize(s, r)) return std::move(*refused);

  if (r.method == "GET") {
    if (r.path == "/users/me") {
      json me = user_json();
      me["email"] = account.email;
      return ok(me);
    }
    // The user routes take only the account's own id; other users are not found.
    if (auto c = match(path, "/users/{}/raw_boards")) {
      return is_user((*c)[0]) ? boards_page() : not_found();
    }
    if (auto c = match(path, "/users/{}/raw_pins")) {
      return is_user((*c)[0]) ? pins_page([](const Pin&) { return true; }) : not_found();
    }
    if (auto c = match(path, "/users/{}/likes")) {
      return is_user((*c)[0]) ? ok({{"pins", json::array()}}) : not_found();
    }
    if (auto c = match(path, "/users/{}/collections")) {
      if (!is_user((*c)[0])) return not_found();
      json out = json::array();
      for (const auto& [id, collection] : s.collections_) out.push_back(collection_json(collection));
      return ok({{"collections", out}});
    }
    if (r.path == "/all" || r.path == "/") return pins_page([](const Pin&) { return true; });
    if (r.path == "/last_boards") return boards_page();
    if (match(path, "/explore/{}/")) return ok({{"pins", json::array()}});
    // A missing or unreadable id, a live pin and one that never existed all get a null pin with
    // status 200; only a recorded deletion gives details.
    if (r.path == "/pins/deleted") {
      const auto id = query_number("pin_id");
      auto it = id ? s.deleted_pins_.find(*id) : s.deleted_pins_.end();
      if (it == s.deleted_pins_.end()) return ok({{"pin", nullptr}});
      return ok({{"pin", {{"pin_id", *id},
                          {"deleted_at", it->second.deleted_at},
                          {"reason", it->second.reason}}}});
    }
    if (r.path == "/boards/deleted") {
      const auto id = query_number("board_id");
      auto it = id ? s.deleted_boards_.find(*id) : s.deleted_boards_.end();
      if (it == s.deleted_boards_.end()) return ok({{"board", nullptr}});
      return ok({{"board", {{"board_id", *id}, {"deleted_at", it->second.deleted_at}}}});
    }
    if (auto c = match(path, "/pins/{}/raw")) {
      auto it = lookup(s.pins_, (*c)[0]);
      return it == s.pins_.end() ? not_found() : ok({{"pin", pin_json(it->second)}});
    }
    if (auto c = match(path, "/boards/{}/pins")) {
      const auto id = number((*c)[0]);
      // The board is checked first so that an unknown board is a 404, while an existing board
      // without pins is an empty page.
      if (!id || !s.boards_.contains(*id)) return not_found();
      return pins_page([&](const Pin& p) { return p.board_id == *id; });
    }
    if (auto c = match(path, "/boards/{}/")) {
      auto it = lookup(s.boards_, (*c)[0]);
      return it == s.boards_.end() ? not_found() : ok({{"board", board_json(it->second)}});
    }
    if (auto c = match(path, "/collections/{}/")) {
      auto it = lookup(s.collections_, (*c)[0]);
      return it == s.collections_.end() ? not_found()
                                        : ok({{"collection", collection_json(it->second)}});
    }
    if (auto c = match(path, "/{}/profile")) {
      return (*c)[0] == account.urlname ? ok({{"user", user_json()}}) : not_found();
    }
    // Fits any single segment with a trailing slash, "/boards/" included, so the name has to be
    // compared with the account's.
    if (auto c = match(path, "/{}/")) {
      return (*c)[0] == account.urlname ? boards_page() : not_found();
    }
    if (auto c = match(path, "/{}/pins")) {
      return (*c)[0] == account.urlname ? pins_page([](const Pin&) { return true; })
                                        : not_found();
    }
    if (auto c = match(path, "/{}/likes")) {
      return (*c)[0] == account.urlname ? ok({{"pins", json::array()}}) : not_found();
    }
    return not_found();
  }

  // Keeps an absent field apart from an empty one. The edits below rely on this: absent leaves a
  // value alone, empty overwrites it.
  auto form_text = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* v = field(form, key);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };

  if (r.method == "POST") {
    if (r.path == "/pins/") {
      const std::string* type = r.header("content-type");
      auto parts = parse_multipart(type ? *type : "", r.body);
      if (!parts) return refusal(400, "Multipart form expected");
      Upload upload;
      bool has_file = false;
      for (Part& part : *parts) {
        // A part named "file" without a file name is treated as an ordinary field. If several
        // files are sent, the last one replaces those before it.
        if (part.name == "file" && part.file_name) {
          has_file = true;
          upload.file_name = *part.file_name;
          upload.content_type = part.content_type.value_or("");
          upload.bytes = std::move(part.data);
        } else {
          upload.fields.emplace_back(part.name, std::move(part.data));
        }
      }
      // Tested by flag and not by size, so an empty file is still accepted as an upload.
      if (!has_file) return refusal(400, "File required");
      Pin p;
      p.pin_id = s.new_id();
      p.file_id = s.new_id();
      p.file_key = "upload-" + std::to_string(p.file_id);
      p.file_type = upload.content_type;
      p.file_length = static_cast<std::int32_t>(upload.bytes.size());
      // The default holds only when no "board_id" is sent; one that is sent but unknown is
      // refused, before anything is stored.
      p.board_id = s.default_board_id_;
      if (const std::string* b = field(upload.fields, "board_id")) {
        const auto id = number(*b);
        if (!id || !s.boards_.contains(*id)) return not_found();
        p.board_id = *id;
      }
      if (const std::string* t = field(upload.fields, "text")) p.raw_text = *t;
      if (const std::string* l = field(upload.fields, "link")) p.link = *l;
      // Tags are read by rising index up to the first gap, so "tags[0]" and "tags[2]" without
      // "tags[1]" yield one tag.
      for (std::size_t i = 0;; ++i) {
        const std::string* tag = field(upload.fields, "tags[" + std::to_string(i) + "]");
        if (tag == nullptr) break;
        p.tags.push_back(*tag);
      }
      p.created_at = now(s);
      // The shared key ties the recorded upload to its pin. It is set before the hook runs so that
      // the hook sees it.
      upload.file_key = p.file_key;
      // The hook runs before the upload and the pin are stored, and under the service's lock, so
      // it must not call members that lock again, such as now(). The upload is moved away on the
      // next line and is not to be read after that.
      if (s.options_.on_upload) s.options_.on_upload(upload, p);
      s.uploads_.push_back(std::move(upload));
      s.pins_[p.pin_id] = p;
      return ok({{"pin", pin_json(p)}});
    }
    if (r.path == "/boards/") {
      const auto title = form_text("title");
      if (!title) return refusal(400, "Title required");
      Board b;
      b.board_id = s.new_id();
      b.title = *title;
      // Only the exact text "true" makes a new board private; the edit route further down reads a
      // number instead.
      b.is_private = form_text("is_private") == "true" ? 1 : 0;
      b.description = form_text("description");
      b.category_id = form_text("category");
      s.boards_[b.board_id] = b;
      // New boards go to the front and so get the highest "seq". This has to come before
      // board_json, which looks up the board's place.
      s.order_.insert(s.order_.begin(), b.board_id);
      return ok({{"board", board_json(b)}});
    }
    if (r.path == "/boards/sort") {
      // The listed boards come first, then the rest in their former order, so a partial list loses
      // no board. With order 1, 2, 3 and ids "3,9,3,1", the unknown 9 and the second 3 are dropped
      // and the result is 3, 1, 2.
      std::vector<std::int64_t> order;
      for (std::int64_t id : split_ids(form_text("ids").value_or(""))) {
        if (s.boards_.contains(id) && std::find(order.begin(), order.end(), id) == order.end()) {
          order.push_back(id);
        }
      }
      for (std::int64_t id : s.order_) {
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
      }
      s.order_ = std::move(order);
      return ok(json::object());
    }
    if (r.path == "/collections/") {
      const auto title = form_text("title");
      if (!title) return refusal(400, "Title required");
      Collection c;
      c.collection_id = s.new_id();
      c.title = *title;
      c.description = form_text("description").value_or("");
      c.created_at = now(s);
      s.collections_[c.collection_id] = c;
      return ok({{"collection", collection_json(c)}});
    }
    for (std::string_view action : {"follow", "unfollow"}) {
      if (auto c = match(path, "/boards/{}/" + std::string(action))) {
        auto it = lookup(s.boards_, (*c)[0]);
        if (it == s.boards_.end()) return not_found();
        it->second.following = action == "follow";
        return ok(json::object());
      }
      // Following a user is accepted for any readable id and changes no state.
      if (auto c = match(path, "/users/{}/" + std::string(action))) {
        return number((*c)[0]) ? ok(json::object()) : not_found();
      }
    }
    if (auto c = match(path, "/boards/{}/board-cover")) {
      auto it = lookup(s.boards_, (*c)[0]);
      // A missing "pin_id" becomes an empty text, which number rejects, so it is answered like an
      // unknown pin. The pin need not lie on this board.
      const auto pin_id = number(form_text("pin_id").value_or(""));
      if (it == s.boards_.end() || !pin_id || !s.pins_.contains(*pin_id)) return not_found();
      it->second.cover_pin_id = *pin_id;
      return ok(json::object());
    }
    if (auto c = match(path, "/pins/{}/")) {
      auto it = lookup(s.pins_, (*c)[0]);
      if (it == s.pins_.end()) return not_found();
      Pin& p = it->second;
      // The target board is checked before any change to the pin, so a refusal leaves the pin as
      // it was.
      if (const auto b = form_text("board_id")) {
        const auto id = number(*b);
        if (!id || !s.boards_.contains(*id)) return not_found();
        p.board_id = *id;
      }
      // "move_only" limits the edit to the board. Otherwise the tags are replaced as a whole, and
      // a form without tags clears them, whereas an absent text or link is left alone.
      if (form_text("move_only") != "true") {
        if (auto t = form_text("text")) p.raw_text = std::move(t);
        if (auto l = form_text("link")) p.link = std::move(l);
        p.tags.clear();
        for (std::size_t i = 0;; ++i) {
          auto tag = form_text("tags[" + std::to_string(i) + "]");
          if (!tag) break;
          p.tags.push_back(std::move(*tag));
        }
      }
      return ok({{"pin", pin_json(p)}});
    }
    if (auto c = match(path, "/boards/{}/")) {
      auto it = lookup(s.boards_, (*c)[0]);
      if (it == s.boards_.end()) return not_found();
      Board& b = it->second;
      if (auto t = form_text("title")) b.title = std::move(*t);
      // An empty description is stored as an empty text; this route never sets the field back to
      // null.
      if (auto d = form_text("description")) b.description = std::move(d);
      if (auto g = form_text("category")) b.category_id = std::move(g);
      if (auto p = form_text("is_private")) {
        const auto n = number(*p);
        if (!n) return refusal(400, "Invalid is_private");
        b.is_private = static_cast<std::int16_t>(*n);
      }
      return ok({{"board", board_json(b)}});
    }
    if (auto c = match(path, "/collections/{}/")) {
      auto it = lookup(s.collections_, (*c)[0]);
      if (it == s.collections_.end()) return not_found();
      Collection& col = it->second;
      if (auto t = form_text("title")) col.title = std::move(*t);
      if (auto d = form_text("description")) col.description = std::move(*d);
      // The sent list replaces the old one completely, and an empty text empties it.
      if (auto ids = form_text("board_ids")) col.board_ids = split_ids(*ids);
      // A "seq" that is not a number is stored as 0.
      if (auto q = form_text("seq")) col.seq = static_cast<std::int32_t>(number(*q).value_or(0));
      return ok({{"collection", collection_json(col)}});
    }
    return not_found();
  }

  if (r.method == "DELETE") {
    if (auto c = match(path, "/boards/{}/board-cover")) {
      auto it = lookup(s.boards_, (*c)[0]);
      if (it == s.boards_.end()) return not_found();
      // Succeeds as well when the board has no cover, so repeating the request does no harm.
      it->second.cover_pin_id.reset();
      return ok(json::object());
    }
    if (auto c = match(path, "/pins/{}/")) {
      auto it = lookup(s.pins_, (*c)[0]);
      if (it == s.pins_.end()) return not_found();
      // Leaves a deletion record behind, which "/pins/deleted" then reports with this reason.
      s.erase_pin_locked(it, "user_delete");
      return ok(json::object());
    }
    if (auto c = match(path, "/boards/{}/")) {
      auto it = lookup(s.boards_, (*c)[0]);
      if (it == s.boards_.end()) return not_found();
      s.erase_board_locked(it);
      return ok(json::object());
    }
    if (auto c = match(path, "/collections/{}/")) {
      auto it = lookup(s.collections_, (*c)[0]);
      if (it == s.collections_.end()) return not_found();
      // Collections are simply dropped; unlike pins and boards they get no deletion record.
      s.collections_.erase(it);
      return ok(json::object());
    }
  }
  return not_found();
}

}  // namespace tuvel_test::service
