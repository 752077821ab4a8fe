// The reading rules of stored records: document-order objects with repeats kept, a tag entry
// anywhere, the array form, units, and the error texts. The records here are small stand-ins shaped
// like the job records, declared as those are.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json/engine.h"
#include "base/json/parse.h"
#include "base/json/read_text.h"

namespace tuvel_base::json {
namespace {

// The alternative held by value is the kind of job. Init has no members, so reading it has nothing
// to fill in.
struct Job {
  struct Init {};
  struct TagsUpdate {
    std::int64_t pin_id;
    std::string old_tags;
    std::string new_tags;
  };
  struct SyncPinRemoteBoardId {
    std::int64_t board_id;
  };
  std::variant<Init, TagsUpdate, SyncPinRemoteBoardId> value;
};
// The order of the fields matters twice: it is the order of the elements in the array form, and
// the order in which absent fields are looked for. With only the tag given, pin_id is reported and
// not old_tags.
inline constexpr auto kJobReader = internally_tagged<Job>(
    "type", "Job", unit<Job::Init>("init"),
    kind<Job::TagsUpdate>("tags_update", field("pin_id", &Job::TagsUpdate::pin_id, id),
                          field("old_tags", &Job::TagsUpdate::old_tags, text),
                          field("new_tags", &Job::TagsUpdate::new_tags, text)),
    kind<Job::SyncPinRemoteBoardId>("sync_pin_remote_board_id",
                                    field("board_id", &Job::SyncPinRemoteBoardId::board_id, id)));

// Every alternative holds one integer under its own key, so a reader that picked the wrong kind
// would show up as a missing field or a wrong word from show().
struct RemoteId {
  struct Pin {
    std::int64_t pin_id;
  };
  struct Board {
    std::int64_t board_id;
  };
  struct Collection {
    std::int64_t collection_id;
  };
  std::variant<Pin, Board, Collection> value;
};
// The order of the kinds is the order of the names in the unknown variant text: `pin`, `board`,
// `collection`.
inline constexpr auto kRemoteIdReader = internally_tagged<RemoteId>(
    "type", "RemoteId", kind<RemoteId::Pin>("pin", field("pin_id", &RemoteId::Pin::pin_id, id)),
    kind<RemoteId::Board>("board", field("board_id", &RemoteId::Board::board_id, id)),
    kind<RemoteId::Collection>("collection",
                               field("collection_id", &RemoteId::Collection::collection_id, id)));

// Mixes a kind without data, one with a list and one with a single id, so the unit, list and
// number rules can be checked against one tag.
struct PinCollection {
  struct All {};
  struct Pins {
    std::vector<std::int64_t> pin_ids;
  };
  struct Board {
    std::int64_t board_id;
  };
  std::variant<All, Pins, Board> value;
};
// pin_ids goes through id_list and board_id through id, and the two differ on plain numbers: id
// takes 9 as 9, while id_list turns 5 into 0.
inline constexpr auto kPinCollectionReader = internally_tagged<PinCollection>(
    "type", "PinCollection", unit<PinCollection::All>("all"),
    kind<PinCollection::Pins>("pins", field("pin_ids", &PinCollection::Pins::pin_ids, id_list)),
    kind<PinCollection::Board>("board", field("board_id", &PinCollection::Board::board_id, id)));

// Turns a record into one line so that a success and an error can be compared with the same
// expected string. Init is what remains when neither get_if matches.
std::string show(const Job& job) {
  if (const auto* t = std::get_if<Job::TagsUpdate>(&job.value)) {
    // Empty tags still leave their separators, so pin 12 with two empty strings gives "tags_update
    // 12" followed by two spaces.
    return "tags_update " + std::to_string(t->pin_id) + " " + t->old_tags + " " + t->new_tags;
  }
  if (const auto* s = std::get_if<Job::SyncPinRemoteBoardId>(&job.value)) {
    return "sync " + std::to_string(s->board_id);
  }
  return "init";
}

std::string show(const RemoteId& r) {
  // The visitor is compiled once per alternative, and if constexpr keeps just the matching return.
  // An alternative added without a branch here would make the lambda return void for it, and
  // std::visit would not compile because the return types differ.
  return std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, RemoteId::Pin>) return "pin " + std::to_string(k.pin_id);
        if constexpr (std::is_same_v<K, RemoteId::Board>)
          return "board " + std::to_string(k.board_id);
        if constexpr (std::is_same_v<K, RemoteId::Collection>) {
          return "collection " + std::to_string(k.collection_id);
        }
      },
      r.value);
}

// An empty list gives "pins" with nothing after it, which differs from "all".
std::string show(const PinCollection& p) {
  if (const auto* pins = std::get_if<PinCollection::Pins>(&p.value)) {
    std::string out = "pins";
    for (std::int64_t id : pins->pin_ids) out += " " + std::to_string(id);
    return out;
  }
  if (const auto* b = std::get_if<PinCollection::Board>(&p.value)) {
    return "board " + std::to_string(b->board_id);
  }
  return "all";
}

struct Case {
  const char* json;
  const char* outcome;  // the record shown, or the error text
};

// Reader and show() overload are matched through R: the type the reader yields picks the overload,
// so one helper serves the three records. A failed case is reported with its JSON text and the
// loop goes on.
template <class R>
void expect_cases(const R& reader, std::span<const Case> cases) {
  for (const Case& c : cases) {
    // The Document model is needed here: the Sorted one would keep just the last of two equal
    // keys, and the duplicate field cases would then read without an error.
    auto r = tuvel_test::read_text(reader, c.json, ObjectModel::Document);
    EXPECT_EQ(r ? show(*r) : r.error().message(), c.outcome) << c.json;
  }
}

TEST(RecordReading, ObjectFormInDocumentOrder) {
  // Unknown keys are skipped, even when repeated, and names match byte for byte, so Pin_id counts
  // as unknown and pin_id as missing. A repeated known key is refused before its value is read:
  // the second pin_id is "x", yet the error is the duplicate and not the bad digit. An id is
  // lenient about type but not about text: 12 reads as 12, null, true and 2.5 read as 0, and "4x"
  // fails.
  const Case cases[] = {
      {R"({"type": "tags_update", "pin_id": "5", "old_tags": "a", "new_tags": "b"})",
       "tags_update 5 a b"},
      {R"({"new_tags": "b", "old_tags": "a", "pin_id": "5", "type": "tags_update"})",
       "tags_update 5 a b"},
      {R"({"type": "tags_update", "x": {}, "pin_id": "5", "x": [null], "old_tags": "a",
           "new_tags": "b", "y": null})",
       "tags_update 5 a b"},
      {R"({"type": "tags_update", "Pin_id": "5", "old_tags": "a", "new_tags": "b"})",
       "missing field `pin_id`"},
      {R"({"type": "tags_update", "pin_id ": "5", "old_tags": "a", "new_tags": "b"})",
       "missing field `pin_id`"},
      {R"({"type": "tags_update"})", "missing field `pin_id`"},
      {R"({"type": "tags_update", "new_tags": "b", "pin_id": "5"})", "missing field `old_tags`"},
      {R"({"type": "tags_update", "pin_id": "5", "pin_id": "x"})", "duplicate field `pin_id`"},
      {R"({"type": "tags_update", "pin_id": "5", "pin_id": "5"})", "duplicate field `pin_id`"},
      // The first faulty entry in document order wins.
      {R"({"type": "tags_update", "old_tags": 1, "pin_id": "x"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type": "tags_update", "pin_id": 12, "old_tags": "", "new_tags": ""})",
       "tags_update 12  "},
      {R"({"type": "tags_update", "pin_id": null, "old_tags": "", "new_tags": ""})",
       "tags_update 0  "},
      {R"({"type": "tags_update", "pin_id": true, "old_tags": "", "new_tags": ""})",
       "tags_update 0  "},
      {R"({"type": "tags_update", "pin_id": 2.5, "old_tags": "", "new_tags": ""})",
       "tags_update 0  "},
      {R"({"type": "tags_update", "pin_id": "4x"})", "invalid digit found in string"},
      {R"({"type": "tags_update", "pin_id": 1, "old_tags": null})",
       "invalid type: null, expected a string"},
      {R"({"type": "init", "anything": [1], "anything": 2})", "init"},
  };
  expect_cases(kJobReader, cases);
}

TEST(RecordReading, ArrayForm) {
  // The tag takes the first place and is left out of the reported length: ["tags_update", "5",
  // "a"] gives length 2. Too many elements give the full count after the tag, so four where three
  // are expected gives 4. The two directions have different texts: a short array names the struct
  // variant, a long one speaks of elements in sequence. The unit kind init follows the same rule
  // with 0 expected elements.
  const Case cases[] = {
      {R"(["tags_update", "5", "a", "b"])", "tags_update 5 a b"},
      {R"(["tags_update"])",
       "invalid length 0, expected struct variant Job::TagsUpdate with 3 elements"},
      {R"(["tags_update", "5", "a"])",
       "invalid length 2, expected struct variant Job::TagsUpdate with 3 elements"},
      {R"(["tags_update", "5", "a", "b", "c"])",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["tags_update", "5", "a", "b", 1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["sync_pin_remote_board_id", "1", "2"])",
       "invalid length 2, expected 1 element in sequence"},
      {R"(["sync_pin_remote_board_id"])",
       "invalid length 0, expected struct variant Job::SyncPinRemoteBoardId with 1 element"},
      // Elements are read before the length is found short.
      {R"(["tags_update", "x"])", "invalid digit found in string"},
      {R"(["init"])", "init"},
      {R"(["init", 1, 2])", "invalid length 2, expected 0 elements in sequence"},
  };
  expect_cases(kJobReader, cases);
}

TEST(RecordReading, TagFirst) {
  // The tag is resolved as soon as its entry is met, so "Pin" followed by "pin" fails as an
  // unknown variant before the repeat is seen. After a valid tag, a second type entry is a
  // duplicate whatever its value, even 7. Fields met before the tag have to wait until the kind is
  // known, which is why pin_id may come first.
  const Case remote_ids[] = {
      {R"({"pin_id": "42", "type": "pin"})", "pin 42"},
      {R"({"pin_id": 42, "type": "pin"})", "pin 42"},
      {R"({"pin_id": null, "type": "pin"})", "pin 0"},
      {R"({"pin_id": "4x", "type": "pin"})", "invalid digit found in string"},
      {R"({"type": "board", "board_id": 5, "pin_id": {"x": []}})", "board 5"},
      {R"(["collection", "7"])", "collection 7"},
      {R"(["collection"])",
       "invalid length 0, expected struct variant RemoteId::Collection with 1 element"},
      {R"(["collection", "7", "8"])", "invalid length 2, expected 1 element in sequence"},
      {"[]", "missing field `type`"},
      {R"({"Type": "pin", "pin_id": 1})", "missing field `type`"},
      {R"({"type": "pin", "type": "pin", "pin_id": 1})", "duplicate field `type`"},
      {R"({"type": "pin", "pin_id": 1, "type": 7})", "duplicate field `type`"},
      {R"({"type": "Pin", "type": "pin"})",
       "unknown variant `Pin`, expected one of `pin`, `board`, `collection`"},
      {R"({"type": 0, "pin_id": 1})", "invalid type: integer `0`, expected variant identifier"},
      {R"([1, 2])", "invalid type: integer `1`, expected variant identifier"},
      {R"("pin")", "invalid type: string \"pin\", expected internally tagged enum"},
      {"5", "invalid type: integer `5`, expected internally tagged enum"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum"},
      {"null", "invalid type: null, expected internally tagged enum"},
      // The kind comes before any field error.
      {R"({"pin_id": "x", "type": "page"})",
       "unknown variant `page`, expected one of `pin`, `board`, `collection`"},
  };
  expect_cases(kRemoteIdReader, remote_ids);

  // A unit kind ignores other keys in the object form but takes no further elements in the array
  // form. Lists keep order and repeats, so "3", "1", "3" stays three entries.
  const Case collections[] = {
      {R"({"type": "collection"})",
       "unknown variant `collection`, expected one of `all`, `pins`, `board`"},
      {R"({"type": "all", "pin_ids": "anything"})", "all"},
      {R"(["all"])", "all"},
      {R"(["all", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type": "pins", "pin_ids": ["3", "1", "3"]})", "pins 3 1 3"},
      {R"({"type": "pins", "pin_ids": []})", "pins"},
      {R"({"type": "pins", "pin_ids": [5, "6"]})", "pins 0 6"},
      {R"({"type": "pins"})", "missing field `pin_ids`"},
      {R"(["board", 9])", "board 9"},
  };
  expect_cases(kPinCollectionReader, collections);
}

}  // namespace
}  // namespace tuvel_base::json
