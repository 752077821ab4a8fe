// docs/PROTOCOL.md against the program: its notification groups and their methods, its requests
// and its state-tree paths are exactly those the readers accept and the writers write, both ways.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/json/parse.h"
#include "core/rpc/event.h"
#include "core/rpc/request.h"
#include "fakes/child_process.h"
#include "library/state/paths.h"

namespace {

namespace json = tuvel_base::json;
using Names = std::set<std::string>;

const std::filesystem::path kReference =
    std::filesystem::path(TUVEL_TEST_FAKES) / ".." / ".." / "docs" / "PROTOCOL.md";

// What the reference lists: the methods of each "### `group`" under the notifications, the
// requests, and the "### `path`" headings of the state tree with their keys as "~i" or "~s".
struct Listed {
  std::map<std::string, Names> groups;
  Names requests;
  Names paths;
};

Listed read_reference() {
  std::istringstream in(tuvel_test::read_file(kReference));
  const std::regex heading(R"(^### `([^`]+)`)");
  const std::regex row(R"(^\| `([a-z_]+)` \|)");
  const std::regex key(R"(~([is])<[^>]*>)");
  Listed out;
  std::string section, group;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) {
      section = line.substr(3);
      group.clear();
    } else if (std::regex_search(line, m, heading)) {
      group = m[1];
      if (section == "Notifications from the front end") out.groups[group];
      if (section == "State tree") out.paths.insert(std::regex_replace(group, key, "~$1"));
    } else if (std::regex_search(line, m, row)) {
      if (section == "Requests") out.requests.insert(m[1]);
      if (section == "Notifications from the front end" && !group.empty()) {
        out.groups[group].insert(m[1]);
      }
    }
  }
  return out;
}

// The names a reader accepts, as its error for an unknown one lists them.
Names accepted(const std::string& error) {
  Names out;
  const auto expected = error.find(", expected ");
  EXPECT_NE(expected, std::string::npos) << error;
  const std::regex quoted("`([^`]+)`");
  const std::string listed = error.substr(expected);
  for (auto it = std::sregex_iterator(listed.begin(), listed.end(), quoted);
       it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

json::Object object(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value && value->if_object()) << text;
  return std::move(*value->if_object());
}

TEST(ProtocolReference, ListsEveryGroupAndMethodTheReadersAccept) {
  const Listed listed = read_reference();
  std::map<std::string, Names> read;
  for (std::string_view ns : tuvel_core::rpc::kNamespaceNames) {
    auto event = tuvel_core::rpc::Event::deserialize(
        object(R"({"ns":")" + std::string(ns) + R"(","method":"no such method"})"));
    ASSERT_FALSE(event) << ns;
    read[std::string(ns)] = accepted(event.error().message());
  }
  EXPECT_EQ(listed.groups, read);

  auto request = tuvel_core::rpc::Request::deserialize(object(R"({"method":"no such request"})"));
  ASSERT_FALSE(request);
  EXPECT_EQ(listed.requests, accepted(request.error().message()));
}

TEST(ProtocolReference, ListsEveryStateTreePathTheWritersWrite) {
  const Names written(tuvel_library::state_paths::kWritten.begin(),
                      tuvel_library::state_paths::kWritten.end());
  EXPECT_EQ(written.size(), tuvel_library::state_paths::kWritten.size()) << "each path once";
  EXPECT_EQ(read_reference().paths, written);
}

}  // namespace
