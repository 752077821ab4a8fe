// The example exchanges of docs/PROTOCOL.md, replayed against the real tuvel-core and the demo's
// service: every line marked "> " is sent, every line marked "< " must come back in the shape the
// reference gives, so the reference cannot drift from the program. The reference says how its
// examples are written (ids, ports and texts in angle brackets as placeholders); what follows
// reads them that way.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "demo/demo_pictures.h"
#include "fakes/child_process.h"
#include "fakes/front_end.h"
#include "library/media/picture_files.h"

namespace {

namespace fs = std::filesystem;
namespace json = tuvel_base::json;
using Clock = std::chrono::steady_clock;

const fs::path kReference =
    fs::path(TUVEL_TEST_FAKES) / ".." / ".." / "docs" / "PROTOCOL.md";
// The home folder the examples show; a session's own folder stands in for it.
constexpr std::string_view kDocHome = "/home/anna";
// An account import with its thumbnails, colours and files runs in worker processes: a minute or
// more on a loaded machine with sanitizers. Well under the test's own time limit, so that a change
// that never comes is reported with what came instead.
constexpr auto kExamplesPatience = std::chrono::seconds(150);

// ---- The examples as the reference writes them ----

struct ExampleLine {
  std::size_t at = 0;  // line number in the reference
  char kind = 0;       // '>' sent, '<' expected
  std::string text;
};

// The examples after "$ tuvel-core" in a block run in a core of their own; all others form one
// session, in the order of the reference.
struct Session {
  std::size_t at = 0;
  std::vector<ExampleLine> lines;
};

struct Examples {
  Session main;
  std::vector<Session> own;
};

Examples read_examples() {
  Examples out;
  std::istringstream in(tuvel_test::read_file(kReference));
  Session* current = &out.main;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.starts_with("    $ tuvel-core")) {
      out.own.push_back(Session{number, {}});
      current = &out.own.back();
    } else if (line.starts_with("    > ") || line.starts_with("    < ")) {
      current->lines.push_back(ExampleLine{number, line[4], line.substr(6)});
    } else if (!line.empty() && !line.starts_with("    ")) {
      current = &out.main;  // the block has ended
    }
  }
  return out;
}

// ---- Matching a received value against an example's ----

bool is_id_text(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  return s.size() >= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number of ten digits or more is an id too (a task's id is a number in its progress).
std::optional<std::string> id_number(const json::Value& v) {
  std::string text;
  if (const auto* u = v.if_unsigned()) text = std::to_string(*u);
  if (const auto* n = v.if_negative()) text = std::to_string(*n);
  if (is_id_text(text)) return text;
  return std::nullopt;
}

// "<...>": any value of the kind its inside shows.
std::optional<std::string_view> placeholder(const json::Value& v) {
  const std::string* s = v.if_string();
  if (s == nullptr || s->size() < 2 || !s->starts_with('<') || !s->ends_with('>')) {
    return std::nullopt;
  }
  return std::string_view(*s).substr(1, s->size() - 2);
}

const std::regex kLoopbackPort(R"(127\.0\.0\.1:[0-9]+)");

// Which id of this run each id of the reference stands for, one to one.
struct Bindings {
  std::map<std::string, std::string> run_of;
  std::map<std::string, std::string> doc_of;

  bool bind(const std::string& doc, const std::string& run) {
    if (auto it = run_of.find(doc); it != run_of.end()) return it->second == run;
    if (auto it = doc_of.find(run); it != doc_of.end()) return it->second == doc;
    run_of.emplace(doc, run);
    doc_of.emplace(run, doc);
    return true;
  }
};

class Matcher {
 public:
  Matcher(Bindings bindings, std::string home) : bindings_(std::move(bindings)), home_(std::move(home)) {}

  bool value(const json::Value& want, const json::Value& got) {
    if (auto inside = placeholder(want)) return placeholder_kind(*inside, got);
    if (const std::string* w = want.if_string()) {
      const std::string* g = got.if_string();
      if (g == nullptr) return false;
      if (is_id_text(*w)) return is_id_text(*g) && bindings_.bind(*w, *g);
      return normal(*w) == normal(*g);
    }
    if (auto w = id_number(want)) {
      auto g = id_number(got);
      return g && bindings_.bind(*w, *g);
    }
    if (const json::Array* w = want.if_array()) return array(*w, got.if_array());
    if (const json::Object* w = want.if_object()) return object(*w, got.if_object());
    return want == got;
  }

  // A path of the state tree: its "~s" keys that hold ids stand for this run's.
  bool path(std::string_view want, std::string_view got) {
    for (;;) {
      const std::size_t w_end = std::min(want.find('/'), want.size());
      const std::size_t g_end = std::min(got.find('/'), got.size());
      if (!key(want.substr(0, w_end), got.substr(0, g_end))) return false;
      if (w_end == want.size() || g_end == got.size()) return w_end == want.size() && g_end == got.size();
      want.remove_prefix(w_end + 1);
      got.remove_prefix(g_end + 1);
    }
  }

  const Bindings& bindings() const { return bindings_; }

 private:
  static bool id_key(std::string_view k) { return k.starts_with("~s") && is_id_text(k.substr(2)); }

  bool key(std::string_view want, std::string_view got) {
    if (id_key(want)) {
      return id_key(got) && bindings_.bind(std::string(want.substr(2)), std::string(got.substr(2)));
    }
    return want == got;
  }

  bool placeholder_kind(std::string_view inside, const json::Value& got) {
    if (inside == "...") return true;
    if (inside == "true" || inside == "false") return got.if_bool() != nullptr;
    if (auto number = json::parse(inside); number && !inside.empty() &&
                                           (number->if_unsigned() || number->if_negative() ||
                                            number->if_float())) {
      return got.if_unsigned() || got.if_negative() || got.if_float();
    }
    return got.if_string() != nullptr;
  }

  // Texts as the reference shows them: this run's folder as the example home, any loopback port
  // as one.
  std::string normal(std::string text) const {
    for (std::size_t at = text.find(home_); !home_.empty() && at != std::string::npos;
         at = text.find(home_, at + kDocHome.size())) {
      text.replace(at, home_.size(), kDocHome);
    }
    return std::regex_replace(text, kLoopbackPort, "127.0.0.1:PORT");
  }

  // A last item "..." stands for any further items.
  bool array(const json::Array& want, const json::Array* got) {
    if (got == nullptr) return false;
    const bool open = !want.empty() && want.back() == json::Value("...");
    const std::size_t shown = want.size() - (open ? 1 : 0);
    if (open ? got->size() < shown : got->size() != shown) return false;
    for (std::size_t i = 0; i < shown; ++i) {
      if (!value(want[i], (*got)[i])) return false;
    }
    return true;
  }

  // A member "..." stands for any further members; a "~s" key holding an id takes the first
  // member of this run whose value matches.
  bool object(const json::Object& want, const json::Object* got) {
    if (got == nullptr) return false;
    std::vector<bool> taken(got->size(), false);
    bool open = false;
    for (const json::Member& w : want) {
      if (w.key == "...") {
        open = true;
        continue;
      }
      bool found = false;
      for (std::size_t i = 0; i < got->size() && !found; ++i) {
        const json::Member& g = (*got)[i];
        if (taken[i]) continue;
        Bindings before = bindings_;
        if (key(w.key, g.key) && value(w.value, g.value)) {
          taken[i] = found = true;
        } else {
          bindings_ = std::move(before);
        }
      }
      if (!found) return false;
    }
    return open || want.size() == got->size();
  }

  Bindings bindings_;
  std::string home_;
};

// ---- A session ----

struct Received {
  json::Value value;
  bool change = false;  // one change of a "sync" notification, else a whole message
  bool used = false;
};

const json::Value* member(const json::Value& v, std::string_view key) {
  const json::Object* o = v.if_object();
  return o == nullptr ? nullptr : o->find(key);
}

std::string text_of(const json::Value* v) {
  const std::string* s = v == nullptr ? nullptr : v->if_string();
  return s == nullptr ? std::string() : *s;
}

class Replay {
 public:
  Replay(tuvel_test::FrontEnd& front, std::string home) : front_(front), home_(std::move(home)) {}

  // Runs the session's lines; a line that does not hold stops it with a failure.
  void run(const Session& session) {
    bool sending = false;
    for (const ExampleLine& line : session.lines) {
      if (line.kind == '>') {
        if (!sending) start_ = received_.size();
        sending = true;
        if (!send(line)) return;
      } else {
        sending = false;
        if (!expect(line)) return;
      }
    }
    if (!ended_) {
      front_.close_input();
      drain();
      EXPECT_EQ(front_.wait(), 0) << "the session's core did not end cleanly";
    }
  }

 private:
  bool send(const ExampleLine& line) {
    if (line.text == "end of input") {
      front_.close_input();
      return true;
    }
    std::string text = line.text;
    const std::regex id(R"re("(-?[0-9]{10,})")re");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it) {
      const auto bound = bindings_.run_of.find((*it)[1]);
      if (bound == bindings_.run_of.end()) {
        ADD_FAILURE() << where(line) << "sends an id that no line before it showed";
        return false;
      }
      out.append(last, (*it)[0].first).append("\"" + bound->second + "\"");
      last = (*it)[0].second;
    }
    out.append(last, text.cend());
    for (std::size_t at = out.find(kDocHome); at != std::string::npos;
         at = out.find(kDocHome, at + home_.size())) {
      out.replace(at, kDocHome.size(), home_);
    }
    front_.send(out);
    return true;
  }

  bool expect(const ExampleLine& line) {
    if (line.text.starts_with("exit status ")) {
      drain();
      ended_ = true;
      const int status =
          front_.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kExamplesPatience));
      EXPECT_EQ(status, std::stoi(line.text.substr(12))) << where(line);
      return status == std::stoi(line.text.substr(12));
    }
    auto want = json::parse(line.text);
    if (!want || want->if_object() == nullptr) {
      ADD_FAILURE() << where(line) << "is no JSON object";
      return false;
    }
    if (text_of(member(*want, "method")) == "sync") {
      const json::Value* changes = member(*member(*want, "params"), "changes");
      for (const json::Value& change : *changes->if_array()) {
        if (change != json::Value("...") && !find(line, change, true)) return false;
      }
      return true;
    }
    return find(line, *want, member(*want, "path") != nullptr);
  }

  // The first unused change (or message) since the exchange began that matches; it waits for
  // more lines while none does.
  bool find(const ExampleLine& line, const json::Value& want, bool change) {
    const auto deadline = Clock::now() + kExamplesPatience;
    std::size_t at = start_;
    for (;;) {
      for (; at < received_.size(); ++at) {
        Received& r = received_[at];
        if (r.used || r.change != change) continue;
        Matcher m(bindings_, home_);
        const bool same = change ? matches_change(m, want, r.value) : m.value(want, r.value);
        if (same) {
          r.used = true;
          bindings_ = m.bindings();
          return true;
        }
        if (!change) {
          ADD_FAILURE() << where(line) << "came back as\n" << json::to_text(r.value);
          return false;
        }
      }
      if (!read_line(deadline)) break;
    }
    std::string seen;
    const std::string path = text_of(member(want, "path"));
    for (std::size_t i = start_; i < received_.size(); ++i) {
      const Received& r = received_[i];
      if (r.used || r.change != change) continue;
      if (change && text_of(member(r.value, "path")).substr(0, 12) != path.substr(0, 12)) continue;
      seen += "  " + json::to_text(r.value).substr(0, 2000) + "\n";
    }
    ADD_FAILURE() << where(line) << "never came" << (ended_ ? " (the core's output ended)" : "")
                  << "; what came at such paths since the exchange began:\n"
                  << seen;
    return false;
  }

  static bool matches_change(Matcher& m, const json::Value& want, const json::Value& got) {
    const json::Value* value = member(want, "value");
    return m.path(text_of(member(want, "path")), text_of(member(got, "path"))) &&
           text_of(member(want, "type")) == text_of(member(got, "type")) &&
           (value == nullptr) == (member(got, "value") == nullptr) &&
           (value == nullptr || m.value(*value, *member(got, "value")));
  }

  bool read_line(Clock::time_point deadline) {
    if (ended_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    auto line = front_.read_line(left);
    if (!line) return false;
    auto value = json::parse(*line);
    if (!value) {
      ADD_FAILURE() << "the core wrote a line that is not JSON: " << *line;
      return false;
    }
    if (text_of(member(*value, "method")) == "sync") {
      for (const json::Value& c : *member(*member(*value, "params"), "changes")->if_array()) {
        received_.push_back(Received{c, true});
      }
    } else {
      received_.push_back(Received{std::move(*value), false});
    }
    return true;
  }

  // A front end reads on until the core's output ends.
  void drain() {
    while (front_.read_line(
        std::chrono::duration_cast<std::chrono::milliseconds>(kExamplesPatience))) {
    }
  }

  static std::string where(const ExampleLine& line) {
    return "PROTOCOL.md:" + std::to_string(line.at) + ": " + line.text.substr(0, 600) + "\n";
  }

  tuvel_test::FrontEnd& front_;
  std::string home_;
  std::vector<Received> received_;
  std::size_t start_ = 0;
  Bindings bindings_;
  bool ended_ = false;
};

// ---- What the examples run against ----

// The demo's service on 127.0.0.1: an account of 4 boards and 100 pins, signed in as "anna".
struct Service {
  Service() : child(tuvel_test::ChildCommand{.program = TUVEL_DEMO_SERVICE_BIN,
                                             .env = tuvel_test::clean_env()}) {
    auto line = child.read_line(std::chrono::seconds(60));
    if (line) where = json::parse(*line).value_or(json::Value());
  }
  std::string host(std::string_view key) const { return text_of(member(where, key)); }

  tuvel_test::FrontEnd child;
  json::Value where;
};

// The folder the examples import: two pictures and one in a sub-folder, two files of kinds a
// folder import leaves out, and a JPEG cut off after its first bytes.
void make_pictures(const fs::path& folder) {
  namespace media = tuvel_test::media;
  fs::create_directories(folder / "trips");
  media::write_file(folder / "Harbour-1.jpg", tuvel_demo::picture_file("jpg", 640, 480, 1));
  media::write_file(folder / "street-1.png", tuvel_demo::picture_file("png", 300, 400, 2));
  media::write_file(folder / "trips" / "harbour-2.jpg", tuvel_demo::picture_file("jpg", 480, 360, 3));
  const tuvel_library::img::Image image = tuvel_demo::picture(64, 48, 4);
  media::write_file(folder / "notes.webp", media::webp_bytes(media::test_picture(64, 48, 4), false));
  media::write_file(folder / "scan.bmp", media::bmp_bytes(image));
  const auto whole = tuvel_demo::picture_file("jpg", 400, 300, 5);
  media::write_file(folder / "broken.jpg", std::span(whole).first(200));
}

TEST(ProtocolExamples, EveryExampleExchangeHoldsAgainstTheRunningCore) {
  const Examples examples = read_examples();
  ASSERT_GT(examples.main.lines.size(), 20u) << "the reference shows no session";

  tuvel_test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path data = home / "AppData" / "Roaming" / "Nuvolk";
  make_pictures(home / "Pictures");
  Service service;
  ASSERT_FALSE(service.host("api").empty()) << "the demo's service did not start";
  tuvel_test::FrontEnd core(tuvel_test::ChildCommand{
      .program = TUVEL_CORE_BIN,
      .args = {"--path", (data / "tuvel").string(), "--log_dir", (data / "logs").string()},
      .env = tuvel_test::clean_env({{"TUVEL_API_HOST", service.host("api")},
                                    {"TUVEL_SYNC_HOST", service.host("api")},
                                    {"TUVEL_WS_HOST", service.host("api")},
                                    {"TUVEL_IMG_HOST", service.host("images")},
                                    {"TUVEL_AVATAR_HOST", service.host("images")},
                                    {"TUVEL_CLIENT_KEY", service.host("client_key")},
                                    {"TUVEL_CLIENT_SECRET", service.host("client_secret")},
                                    {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
                                    {"TUVEL_CURL_SSL_VERIFY_HOST", "0"}})});
  Replay(core, home.string()).run(examples.main);
  if (::testing::Test::HasFailure()) {
    ADD_FAILURE() << "the core's log:\n" << tuvel_test::read_file(data / "logs" / "tuvel-core.log");
    return;
  }

  for (const Session& session : examples.own) {
    SCOPED_TRACE("the session of PROTOCOL.md:" + std::to_string(session.at));
    tuvel_test::TempDir own;
    tuvel_test::FrontEnd alone(tuvel_test::ChildCommand{
        .program = TUVEL_CORE_BIN,
        .args = {"--path", (own / "tuvel").string(), "--log_dir", (own / "logs").string()},
        .env = tuvel_test::clean_env()});
    Replay(alone, own.path().string()).run(session);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
