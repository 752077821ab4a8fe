// Reading stored jobs and job errors: what each form accepts and the exact error of what it
// refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "library/jobs/debug_print.h"
#include "library/jobs/job.h"
#include "library/jobs/job_error.h"
#include "library/jobs/job_fields.h"

namespace tuvel_library::jobs {

namespace {

// Feeds JSON texts to the readers of Job and JobError and checks either the value read or the
// exact error message. Every table goes through check, which picks the comparison by whether a row
// holds a value. The readers share one scheme: a tag names the kind (`type` for jobs and nested
// records, `error` for job errors), and the fields follow by name in an object or by position in
// an array. Rows with more than one mistake also fix which one is reported first.
template <class T>
struct ReadCase {
  std::string text;
  std::optional<T> value;  // what it reads as; none: it fails with `error`
  std::string error = {};
};

// A row whose outcome is the wrong way round ends the table there, because the result could not be
// unpacked; a wrong value or message is noted and the next row still runs.
template <class T>
void check(const std::vector<ReadCase<T>>& cases) {
  for (const ReadCase<T>& c : cases) {
    auto read = T::from_json_text(c.text);
    if (c.value) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      EXPECT_EQ(*read, *c.value) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text << " read as " << read->debug();
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
  }
}

// Builds the list an unknown job kind is answered with, from the same name table the library uses,
// in the form "one of `a`, `b`, `c`". A new kind therefore needs no change here.
std::string all_job_names() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < detail::kJobWireNames.size(); ++i) {
    out += (i > 0 ? ", `" : "`") + std::string(detail::kJobWireNames[i]) + "`";
  }
  return out;
}

using J = ReadCase<Job>;

TEST(JobReading, TagAndKindsWithoutFields) {
  // A `{}` in second place is an empty optional, so the row expects the error after it. Objects
  // may hold unknown fields, as the pin_id of sync shows, but arrays may not hold extra elements.
  // Lengths leave out the tag: ["sync","42"] has length 1. Tag names and kinds are matched with
  // their case.
  check<Job>({
      {R"({"type":"sync","pin_id":"42"})", Job{job::Sync{}}},
      {R"(["index_commit"])", Job{job::IndexCommit{}}},
      {R"(["sync","42"])", {}, "invalid length 1, expected 0 elements in sequence"},
      {"[]", {}, "missing field `type`"},
      {"{}", {}, "missing field `type`"},
      {R"({"Type":"sync"})", {}, "missing field `type`"},
      {R"({"type":"Sync"})", {}, "unknown variant `Sync`, expected " + all_job_names()},
      {R"({"type":"sync","type":"init"})", {}, "duplicate field `type`"},
      {R"({"type":3})", {}, "invalid type: integer `3`, expected variant identifier"},
      {R"("sync")", {}, "invalid type: string \"sync\", expected internally tagged enum"},
      {"null", {}, "invalid type: null, expected internally tagged enum"},
  });
  // Empty or blank text, text after the closing brace and an unclosed object must fail as syntax
  // errors. Only the error kind is checked, not its message.
  for (const char* broken : {"", "   ", R"({"type":"sync"} x)", R"({"type":"sync")"}) {
    auto read = Job::from_json_text(broken);
    ASSERT_FALSE(read) << broken;
    EXPECT_EQ(read.error().kind(), json::Error::Kind::Syntax) << broken;
  }
}

// Ids are written as quoted decimals, but a bare integer is read too. Other bare values do not
// fail: null, true, 2.5 and an integer one above the signed 64-bit maximum all give 0. Quoted text
// is strict: "+2" is 2, while "4a", an empty string and that same too-large number in quotes are
// errors.
TEST(JobReading, IdFields) {
  // Inside a list the rule differs from a single id: [1,2] without quotes gives {0, 0}, although a
  // lone 42 gives 42. One bad quoted element refuses the whole job, and a list field must be an
  // array even for one id.
  check<Job>({
      {R"({"pin_id":"42","type":"fetch_file"})", Job{job::FetchFile{42}}},
      {R"({"type":"fetch_file","pin_id":42})", Job{job::FetchFile{42}}},
      {R"({"type":"fetch_file","board_id":"1","pin_id":"+2"})", Job{job::FetchFile{2}}},
      {R"(["fetch_file","42"])", Job{job::FetchFile{42}}},
      {R"({"pin_id":null,"type":"fetch_file"})", Job{job::FetchFile{0}}},
      {R"({"pin_id":true,"type":"fetch_file"})", Job{job::FetchFile{0}}},
      {R"({"pin_id":2.5,"type":"fetch_file"})", Job{job::FetchFile{0}}},
      {R"({"pin_id":9223372036854775808,"type":"fetch_file"})", Job{job::FetchFile{0}}},
      {R"({"pin_id":"4a","type":"fetch_file"})", {}, "invalid digit found in string"},
      {R"({"pin_id":"","type":"fetch_file"})", {}, "cannot parse integer from empty string"},
      {R"({"pin_id":"9223372036854775808","type":"fetch_file"})",
       {},
       "number too large to fit in target type"},
      {R"({"type":"fetch_file"})", {}, "missing field `pin_id`"},
      {R"(["index_add"])",
       {},
       "invalid length 0, expected struct variant Job::IndexAdd with 1 element"},
      {R"({"type":"remote_delete_board"})", {}, "missing field `board_id`"},
      {R"({"type":"remote_delete_board","remote_id":99,"board_id":"3"})",
       Job{job::RemoteDeleteBoard{3, 99}}},
      {R"({"type":"remote_delete_pin","remote_id":"77"})", Job{job::RemoteDeletePin{77}}},
      {R"({"type":"remote_delete_pin","remote_id":77})", Job{job::RemoteDeletePin{77}}},
      {R"({"type":"remote_delete_pin","remote_id":true})", Job{job::RemoteDeletePin{0}}},
      {R"({"type":"export_pins","pin_ids":["1","2"],"path":"/o"})",
       Job{job::ExportPins{{1, 2}, "/o"}}},
      {R"({"type":"export_pins","pin_ids":[1,2],"path":"/o"})", Job{job::ExportPins{{0, 0}, "/o"}}},
      {R"({"type":"export_pins","pin_ids":["1","x"],"path":"/o"})",
       {},
       "invalid digit found in string"},
      {R"({"type":"export_pins","pin_ids":"1","path":"/o"})",
       {},
       "invalid type: string \"1\", expected a sequence"},
      {R"({"type":"export_pins","path":"/o"})", {}, "missing field `pin_ids`"},
  });
}

TEST(JobReading, TextBooleanAndUnsignedFields) {
  // These fields have none of the leniency of ids: a number is no path, "1" is no level and 1 is
  // no boolean. A level of -1 is an integer of the wrong range, so it is an invalid value, while
  // 1.5 is an invalid type. With both fields of download_master absent, pins is the one named.
  check<Job>({
      {R"({"type":"delete_file","path":5})", {}, "invalid type: integer `5`, expected a string"},
      {R"({"type":"clear_masters","level":0})", Job{job::ClearMasters{0}}},
      {R"({"type":"clear_masters","level":-1})", {}, "invalid value: integer `-1`, expected usize"},
      {R"({"type":"clear_masters","level":"1"})", {}, "invalid type: string \"1\", expected usize"},
      {R"({"type":"clear_masters","level":1.5})",
       {},
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"type":"download_master","pins":{"type":"all"},"progress":1})",
       {},
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"download_master","pins":{"type":"all"},"progress":false})",
       Job{job::DownloadMaster{{PinCollection::All{}}, false}}},
      {R"({"pins":{"type":"all"},"type":"download_master"})", {}, "missing field `progress`"},
      {R"({"type":"download_master"})", {}, "missing field `pins`"},
      {R"(["download_master",{"type":"all"}])",
       {},
       "invalid length 1, expected struct variant Job::DownloadMaster with 2 elements"},
      {R"(["download_master",{"type":"all"},true,1])",
       {},
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"create_pin","path":"a.jpg"})", {}, "missing field `data`"},
      {R"({"type":"create_pin","data":{"path":"a.jpg","board_id":5}})",
       Job{job::CreatePin{models::CreatePinData::from_path("a.jpg", 5)}}},
  });
}

// The common body rules, shown on a three-field kind.
TEST(JobReading, FieldsByNameAndByPosition) {
  const Job ab{job::TagsUpdate{5, "a", "b"}};
  // Values are checked in the order they stand in the text, so old_tags with 1 is reported before
  // the bad pin_id after it. Missing fields are looked for afterwards, in declared order. A
  // repeated known name is refused before its second value is read, so the "x" never gives a digit
  // error; unknown names may repeat. In arrays, too few elements name the struct variant (2 of 3),
  // too many name only the count (4 of 3), and a bad element is reported ahead of a shortage.
  check<Job>({
      {R"({"type":"tags_update","pin_id":"5","old_tags":"a","new_tags":"b"})", ab},
      {R"({"new_tags":"b","old_tags":"a","pin_id":"5","type":"tags_update"})", ab},
      {R"({"type":"tags_update","x":{},"pin_id":"5","x":[1],"old_tags":"a","y":null,"new_tags":"b"})",
       ab},
      {R"({"type":"tags_update","Pin_id":"5","old_tags":"a","new_tags":"b"})",
       {},
       "missing field `pin_id`"},
      {R"({"type":"tags_update","pin_id ":"5","old_tags":"a","new_tags":"b"})",
       {},
       "missing field `pin_id`"},
      {R"({"type":"tags_update"})", {}, "missing field `pin_id`"},
      {R"({"type":"tags_update","new_tags":"b","pin_id":"5"})", {}, "missing field `old_tags`"},
      {R"({"type":"tags_update","pin_id":"5","pin_id":"x"})", {}, "duplicate field `pin_id`"},
      {R"({"type":"tags_update","pin_id":"5","pin_id":"5"})", {}, "duplicate field `pin_id`"},
      {R"({"type":"tags_update","old_tags":1,"pin_id":"x"})",
       {},
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"tags_update","pin_id":"5","old_tags":null,"new_tags":"b"})",
       {},
       "invalid type: null, expected a string"},
      {R"(["tags_update","5","a","b"])", ab},
      {R"(["tags_update"])",
       {},
       "invalid length 0, expected struct variant Job::TagsUpdate with 3 elements"},
      {R"(["tags_update","5","a"])",
       {},
       "invalid length 2, expected struct variant Job::TagsUpdate with 3 elements"},
      {R"(["tags_update","5","a","b","c"])",
       {},
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["tags_update","x"])", {}, "invalid digit found in string"},
      {R"(["sync_pin_remote_board_id","1","2"])",
       {},
       "invalid length 2, expected 1 element in sequence"},
  });
}

TEST(JobReading, NestedRemoteIds) {
  const auto insert = [](job::RemoteId id) { return Job{job::HashTreeInsert{std::move(id)}}; };
  // Puts the argument in as raw JSON, so a row can also pass something that is no object: "9" here
  // becomes the bare number 9, not a string.
  const auto with = [](const std::string& remote_id) {
    return R"({"type":"hash_tree_insert","remote_id":)" + remote_id + "}";
  };
  // The nested record has a tag of its own and follows the rules of the outer job, and its errors
  // come out without naming the outer field. The first tag is judged as soon as it is reached: Pin
  // followed by pin is an unknown variant, while pin followed by 7 is a duplicate, since the
  // second value is not looked at.
  check<Job>({
      {with(R"({"pin_id":"42","type":"pin"})"), insert({job::RemoteId::Pin{42}})},
      {with(R"({"type":"pin","pin_id":42})"), insert({job::RemoteId::Pin{42}})},
      {with(R"({"type":"pin","pin_id":null})"), insert({job::RemoteId::Pin{0}})},
      {with(R"({"type":"pin","pin_id":"4x"})"), {}, "invalid digit found in string"},
      {with(R"({"type":"board","board_id":5,"pin_id":{"a":1}})"),
       insert({job::RemoteId::Board{5}})},
      {with(R"(["collection","7"])"), insert({job::RemoteId::Collection{7}})},
      {with(R"(["collection"])"),
       {},
       "invalid length 0, expected struct variant RemoteId::Collection with 1 element"},
      {with(R"(["collection","7","8"])"), {}, "invalid length 2, expected 1 element in sequence"},
      {with("[]"), {}, "missing field `type`"},
      {with(R"({"Type":"pin","pin_id":"1"})"), {}, "missing field `type`"},
      {with(R"({"type":"pin"})"), {}, "missing field `pin_id`"},
      {with(R"({"type":"pin","type":"pin","pin_id":"1"})"), {}, "duplicate field `type`"},
      {with(R"({"type":"pin","type":7})"), {}, "duplicate field `type`"},
      {with(R"({"type":"Pin","type":"pin"})"),
       {},
       "unknown variant `Pin`, expected one of `pin`, `board`, `collection`"},
      {with(R"({"type":0})"), {}, "invalid type: integer `0`, expected variant identifier"},
      {with(R"("9")"), {}, "invalid type: string \"9\", expected internally tagged enum"},
      {with("9"), {}, "invalid type: integer `9`, expected internally tagged enum"},
      {with("true"), {}, "invalid type: boolean `true`, expected internally tagged enum"},
      {with("null"), {}, "invalid type: null, expected internally tagged enum"},
      {R"({"type":"hash_tree_insert"})", {}, "missing field `remote_id`"},
  });
}

TEST(JobReading, NestedPinCollections) {
  const auto repair = [](PinCollection pins) { return Job{job::RepairMaster{std::move(pins)}}; };
  const auto with = [](const std::string& pins) {
    return R"({"type":"repair_master","pins":)" + pins + "}";
  };
  // Pin lists keep their order and repeats, so "3","1","3" gives {3, 1, 3}, and an empty list is
  // valid while a missing one is not. [5,"6"] gives {0, 6}, as in other id lists. For all, a
  // pin_ids of the wrong type is just an unknown field and is skipped. The kind collection exists
  // for remote ids but is refused here.
  check<Job>({
      {with(R"({"type":"all","pin_ids":"anything"})"), repair({PinCollection::All{}})},
      {with(R"(["all"])"), repair({PinCollection::All{}})},
      {with(R"(["all",1])"), {}, "invalid length 1, expected 0 elements in sequence"},
      {with(R"({"type":"pins","pin_ids":["3","1","3"]})"),
       repair({PinCollection::Pins{{3, 1, 3}}})},
      {with(R"({"type":"pins","pin_ids":[]})"), repair({PinCollection::Pins{}})},
      {with(R"({"type":"pins","pin_ids":[5,"6"]})"), repair({PinCollection::Pins{{0, 6}}})},
      {with(R"({"type":"pins"})"), {}, "missing field `pin_ids`"},
      {with(R"(["pins"])"),
       {},
       "invalid length 0, expected struct variant PinCollection::Pins with 1 element"},
      {with(R"({"board_id":"7","type":"board"})"), repair({PinCollection::Board{7}})},
      {with(R"(["board"])"),
       {},
       "invalid length 0, expected struct variant PinCollection::Board with 1 element"},
      {with(R"({"type":"collection"})"),
       {},
       "unknown variant `collection`, expected one of `all`, `pins`, `board`"},
      {with(R"("all")"), {}, "invalid type: string \"all\", expected internally tagged enum"},
      {R"({"type":"delete_master"})", {}, "missing field `pins`"},
  });
}

using E = ReadCase<JobError>;

TEST(JobErrorReading, FormsAndErrors) {
  // One value for the first three rows: by name in either order, and by position with url before
  // reason.
  const JobError download{JobError::Download{"u", "r"}};
  // Job errors follow the job rules with `error` as the tag. A second message is a duplicate even
  // though its value 5 has the wrong type, and it is reported before the absent path. Ids in
  // pin_duplicated may be negative when quoted, and a bare 5 in the list reads as 0. When both
  // fields of download are missing, url is named, as it is declared first.
  check<JobError>({
      {R"({"url":"u","reason":"r","error":"download"})", download},
      {R"({"error":"download","reason":"r","url":"u"})", download},
      {R"(["download","u","r"])", download},
      {R"({"error":"file_not_exists","x":[1,{}],"path":"/p"})",
       JobError{JobError::FileNotExists{"/p"}}},
      {R"({"error":"invalid_image_url","url":""})", JobError{JobError::InvalidImageUrl{""}}},
      {R"({"error":"pin_duplicated","pin_ids":["12","-3"]})",
       JobError{JobError::PinDuplicated{{12, -3}}}},
      {R"({"error":"pin_duplicated","pin_ids":[5]})", JobError{JobError::PinDuplicated{{0}}}},
      {R"({"error":"pin_duplicated","pin_ids":[]})", JobError{JobError::PinDuplicated{}}},
      {R"({"error":"download","url":"u"})", {}, "missing field `reason`"},
      {R"({"error":"download"})", {}, "missing field `url`"},
      {R"({"error":"download","URL":"u","reason":"r"})", {}, "missing field `url`"},
      {R"({"error":"file_delete"})", {}, "missing field `path`"},
      {R"({"error":"image_format","message":"a","message":5})", {}, "duplicate field `message`"},
      {R"({"error":"file_not_exists","path":5})",
       {},
       "invalid type: integer `5`, expected a string"},
      {R"(["download","u"])",
       {},
       "invalid length 1, expected struct variant JobError::Download with 2 elements"},
      {R"(["download","u","r","x"])", {}, "invalid length 3, expected 2 elements in sequence"},
      {R"(["pin_duplicated"])",
       {},
       "invalid length 0, expected struct variant JobError::PinDuplicated with 1 element"},
      {R"({"url":"u"})", {}, "missing field `error`"},
      {"[]", {}, "missing field `error`"},
      {R"({"error":"download","error":"download"})", {}, "duplicate field `error`"},
      {R"({"error":5})", {}, "invalid type: integer `5`, expected variant identifier"},
      {R"({"error":"Download"})",
       {},
       "unknown variant `Download`, expected one of `download`, `file_delete`, `file_not_exists`, "
       "`invalid_image_url`, `image_format`, `pin_duplicated`"},
      {"5", {}, "invalid type: integer `5`, expected internally tagged enum"},
  });
}

}  // namespace
}  // namespace tuvel_library::jobs
