// Jobs, job errors and their nested records written and read back: the stored forms are
// byte-exact, since the canonical text decides whether two jobs count as the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "library/jobs/debug_print.h"
#include "library/jobs/job.h"
#include "library/jobs/job_error.h"
#include "library/jobs/run.h"

namespace tuvel_library::jobs {

namespace {

// Checks the texts that jobs and job errors are written as, and that reading those texts gives
// equal values again. One table holds a sample of every job kind with its canonical text, in which
// keys are sorted by name at each level and ids are quoted decimals. Further tables cover extreme
// values, other spellings of one job, and the debug texts. Another test looks at the run options a
// job hands out, and the last one compares the two JSON forms of a job error, which differ in key
// order.
models::CreatePinData pin_data() { return models::CreatePinData::from_path("a.jpg", 5); }

// The pair is used in both directions: the job must write exactly this text, with no spaces
// between tokens, and the text must read back as an equal job.
struct TextCase {
  Job job;
  std::string text;
};

// One job of every kind with its canonical text.
const std::vector<TextCase>& every_kind() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. A new job kind needs a row here, or the count of kinds in the test below no longer
  // matches. Ids are quoted, while plain numbers such as level, width and file_length are not.
  // Unset optional fields of a pin's data are written as null rather than left out, so they are
  // part of the text that gets compared.
  static const std::vector<TextCase> cases = {
      {Job{job::Init{}}, R"({"type":"init"})"},
      {Job{job::ProcessLogs{}}, R"({"type":"process_logs"})"},
      {Job{job::CreatePin{.data = pin_data()}},
       R"({"data":{"board_id":"5","file_length":0,"force":false,"height":0,"path":"a.jpg","tags":null,"text":null,"url":null,"width":0},"type":"create_pin"})"},
      {Job{job::FetchFile{.pin_id = 14}}, R"({"pin_id":"14","type":"fetch_file"})"},
      {Job{job::FetchThumb{.pin_id = 15}}, R"({"pin_id":"15","type":"fetch_thumb"})"},
      {Job{job::MakeThumbnail{.pin_id = 16}}, R"({"pin_id":"16","type":"make_thumbnail"})"},
      {Job{job::ExtractColorPalette{.pin_id = 17}},
       R"({"pin_id":"17","type":"extract_color_palette"})"},
      {Job{job::CalcImageHash{.pin_id = 18}}, R"({"pin_id":"18","type":"calc_image_hash"})"},
      {Job{job::RemoteCreatePin{.pin_id = 19}}, R"({"pin_id":"19","type":"remote_create_pin"})"},
      {Job{job::RemoteUpdatePin{.pin_id = 20}}, R"({"pin_id":"20","type":"remote_update_pin"})"},
      {Job{job::RemoteMovePin{.pin_id = 21}}, R"({"pin_id":"21","type":"remote_move_pin"})"},
      {Job{job::RemoteDeletePin{.remote_id = 22}},
       R"({"remote_id":"22","type":"remote_delete_pin"})"},
      {Job{job::RemoteSortBoards{}}, R"({"type":"remote_sort_boards"})"},
      {Job{job::RemoteCreateBoard{.board_id = 24}},
       R"({"board_id":"24","type":"remote_create_board"})"},
      {Job{job::RemoteUpdateBoard{.board_id = 25}},
       R"({"board_id":"25","type":"remote_update_board"})"},
      {Job{job::RemoteDeleteBoard{.board_id = 26, .remote_id = 26}},
       R"({"board_id":"26","remote_id":"26","type":"remote_delete_board"})"},
      {Job{job::RemoteCreateCollection{.collection_id = 27}},
       R"({"collection_id":"27","type":"remote_create_collection"})"},
      {Job{job::RemoteUpdateCollection{.collection_id = 28}},
       R"({"collection_id":"28","type":"remote_update_collection"})"},
      {Job{job::RemoteDeleteCollection{.remote_id = 29}},
       R"({"remote_id":"29","type":"remote_delete_collection"})"},
      {Job{job::RemoteSetBoardCover{.board_id = 30}},
       R"({"board_id":"30","type":"remote_set_board_cover"})"},
      {Job{job::UpdateBoardPinCount{.board_id = 31}},
       R"({"board_id":"31","type":"update_board_pin_count"})"},
      {Job{job::UpdateBoardCovers{.board_id = 32}},
       R"({"board_id":"32","type":"update_board_covers"})"},
      {Job{job::UpdateBoardPrivacy{.board_id = 33}},
       R"({"board_id":"33","type":"update_board_privacy"})"},
      {Job{job::DeleteThumb{.pin_id = 34}}, R"({"pin_id":"34","type":"delete_thumb"})"},
      {Job{job::DeleteFile{.path = "path x"}}, R"({"path":"path x","type":"delete_file"})"},
      {Job{job::DownloadMaster{.pins = {PinCollection::Board{7}}, .progress = true}},
       R"({"pins":{"board_id":"7","type":"board"},"progress":true,"type":"download_master"})"},
      {Job{job::RepairMaster{.pins = {PinCollection::Board{7}}}},
       R"({"pins":{"board_id":"7","type":"board"},"type":"repair_master"})"},
      {Job{job::DeleteMaster{.pins = {PinCollection::Board{7}}}},
       R"({"pins":{"board_id":"7","type":"board"},"type":"delete_master"})"},
      {Job{job::ClearMasters{.level = 3}}, R"({"level":3,"type":"clear_masters"})"},
      {Job{job::CleanMasterFolder{.dir = "dir x"}},
       R"({"dir":"dir x","type":"clean_master_folder"})"},
      {Job{job::HashTreeInsert{.remote_id = {job::RemoteId::Collection{8}}}},
       R"({"remote_id":{"collection_id":"8","type":"collection"},"type":"hash_tree_insert"})"},
      {Job{job::HashTreeDelete{.remote_id = {job::RemoteId::Collection{8}}}},
       R"({"remote_id":{"collection_id":"8","type":"collection"},"type":"hash_tree_delete"})"},
      {Job{job::HashTreeRemove{.remote_id = {job::RemoteId::Collection{8}}}},
       R"({"remote_id":{"collection_id":"8","type":"collection"},"type":"hash_tree_remove"})"},
      {Job{job::RemoteHashTreeRepair{}}, R"({"type":"remote_hash_tree_repair"})"},
      {Job{job::HashTreeUpdate{}}, R"({"type":"hash_tree_update"})"},
      {Job{job::HashTreeRebuild{}}, R"({"type":"hash_tree_rebuild"})"},
      {Job{job::FileHashRebuild{}}, R"({"type":"file_hash_rebuild"})"},
      {Job{job::FileHashUpdate{.pin_id = 48}}, R"({"pin_id":"48","type":"file_hash_update"})"},
      {Job{job::FileHashDelete{.pin_id = 49}}, R"({"pin_id":"49","type":"file_hash_delete"})"},
      {Job{job::Sync{}}, R"({"type":"sync"})"},
      {Job{job::InitialSync{}}, R"({"type":"initial_sync"})"},
      {Job{job::InitialFetchFiles{}}, R"({"type":"initial_fetch_files"})"},
      {Job{job::InitialMakeThumbs{}}, R"({"type":"initial_make_thumbs"})"},
      {Job{job::InitialFetchThumbs{}}, R"({"type":"initial_fetch_thumbs"})"},
      {Job{job::InitialExtractColors{}}, R"({"type":"initial_extract_colors"})"},
      {Job{job::SyncAuth{}}, R"({"type":"sync_auth"})"},
      {Job{job::SyncCollections{}}, R"({"type":"sync_collections"})"},
      {Job{job::SyncBoardOrders{}}, R"({"type":"sync_board_orders"})"},
      {Job{job::CheckPinState{}}, R"({"type":"check_pin_state"})"},
      {Job{job::IndexRebuild{}}, R"({"type":"index_rebuild"})"},
      {Job{job::IndexCommit{}}, R"({"type":"index_commit"})"},
      {Job{job::IndexAdd{.pin_id = 62}}, R"({"pin_id":"62","type":"index_add"})"},
      {Job{job::IndexDelete{.pin_id = 63}}, R"({"pin_id":"63","type":"index_delete"})"},
      {Job{job::IndexUpdateBoardPins{.board_id = 64}},
       R"({"board_id":"64","type":"index_update_board_pins"})"},
      {Job{job::TagsRebuild{}}, R"({"type":"tags_rebuild"})"},
      {Job{job::TagsUpdate{.pin_id = 66, .old_tags = "old_tags x", .new_tags = "new_tags x"}},
       R"({"new_tags":"new_tags x","old_tags":"old_tags x","pin_id":"66","type":"tags_update"})"},
      {Job{job::SyncPinRemoteBoardId{.board_id = 67}},
       R"({"board_id":"67","type":"sync_pin_remote_board_id"})"},
      {Job{job::ExportBoard{.board_id = 68, .path = "path x"}},
       R"({"board_id":"68","path":"path x","type":"export_board"})"},
      {Job{job::ExportPins{.pin_ids = {1, -2}, .path = "path x"}},
       R"({"path":"path x","pin_ids":["1","-2"],"type":"export_pins"})"},
      {Job{job::ChangeMasterDir{.from_path = "from_path x", .to_path = "to_path x"}},
       R"({"from_path":"from_path x","to_path":"to_path x","type":"change_master_dir"})"},
  };
  return cases;
}

TEST(JobText, EveryKindWritesItsCanonicalTextAndReadsItBack) {
  // A set, so two rows of the same kind count once and a repeated row cannot make up for a missing
  // one.
  std::set<std::size_t> kinds;
  for (const TextCase& c : every_kind()) {
    kinds.insert(c.job.kind());
    EXPECT_EQ(c.job.to_text(), c.text);
    // Reading is tried on the expected text, not on what to_text gave, so a fault in writing does
    // not carry over into this half of the check.
    auto back = Job::from_json_text(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.job) << c.text;
  }
  // Compared with the library's own number of kinds, so a kind added there without a sample fails
  // here.
  EXPECT_EQ(kinds.size(), kJobKindCount) << "a kind is missing from the table";
}

TEST(JobText, ExamplesOfTheStoredForm) {
  // Covers the ends of the ranges. Ids reach both signed 64-bit limits in quotes, while the
  // largest unsigned level stands as a bare number and must come back exact, which a double could
  // not hold. Newline and tab take their short escapes, other control characters the four-digit
  // form, and the non-ASCII tag is kept as it is. An empty list and an empty string are written
  // out, not dropped.
  const TextCase cases[] = {
      {Job{job::Sync{}}, R"({"type":"sync"})"},
      {Job{job::FetchFile{42}}, R"({"pin_id":"42","type":"fetch_file"})"},
      {Job{job::DownloadMaster{{PinCollection::All{}}, false}},
       R"({"pins":{"type":"all"},"progress":false,"type":"download_master"})"},
      {Job{job::HashTreeInsert{{job::RemoteId::Board{7}}}},
       R"({"remote_id":{"board_id":"7","type":"board"},"type":"hash_tree_insert"})"},
      {Job{job::HashTreeRemove{{job::RemoteId::Pin{5}}}},
       R"({"remote_id":{"pin_id":"5","type":"pin"},"type":"hash_tree_remove"})"},
      {Job{job::RemoteDeleteBoard{7, 1024}},
       R"({"board_id":"7","remote_id":"1024","type":"remote_delete_board"})"},
      {Job{job::RepairMaster{{PinCollection::Pins{{1, 2}}}}},
       R"({"pins":{"pin_ids":["1","2"],"type":"pins"},"type":"repair_master"})"},
      {Job{job::ExportPins{{}, "/out"}}, R"({"path":"/out","pin_ids":[],"type":"export_pins"})"},
      {Job{job::FetchFile{-5}}, R"({"pin_id":"-5","type":"fetch_file"})"},
      {Job{job::IndexAdd{std::numeric_limits<std::int64_t>::max()}},
       R"({"pin_id":"9223372036854775807","type":"index_add"})"},
      {Job{job::IndexDelete{std::numeric_limits<std::int64_t>::min()}},
       R"({"pin_id":"-9223372036854775808","type":"index_delete"})"},
      {Job{job::ClearMasters{std::numeric_limits<std::uint64_t>::max()}},
       R"({"level":18446744073709551615,"type":"clear_masters"})"},
      {Job{job::DeleteFile{"a\\b\"c\nd\te\x01\x1f"}},
       R"({"path":"a\\b\"c\nd\te\u0001\u001f","type":"delete_file"})"},
      {Job{job::TagsUpdate{3, "猫|dog", ""}},
       R"({"new_tags":"","old_tags":"猫|dog","pin_id":"3","type":"tags_update"})"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.job.to_text(), c.text);
    auto back = Job::from_json_text(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.job) << c.text;
  }
}

TEST(JobText, EqualJobsGiveOneTextWhateverTheOrderTheyWereReadIn) {
  // One job spelled three ways: each id once bare and once quoted across the two objects, the keys
  // in different orders, blanks around the text, and an array whose elements follow the declared
  // order, board_id before remote_id.
  const char* texts[] = {
      R"({"type":"remote_delete_board","remote_id":1024,"board_id":"7"})",
      R"(  {"remote_id":"1024", "board_id":7, "type":"remote_delete_board"} )",
      R"(["remote_delete_board","7","1024"])",
  };
  for (const char* text : texts) {
    auto job = Job::from_json_text(text);
    ASSERT_TRUE(job) << text << ": " << job.error().message();
    // All three must give this one text, with the keys sorted and both ids quoted; otherwise equal
    // jobs would count as different when compared by their text.
    EXPECT_EQ(job->to_text(),
              R"({"board_id":"7","remote_id":"1024","type":"remote_delete_board"})");
  }
}

TEST(JobText, DebugTexts) {
  // Unlike the canonical text, the debug text keeps the declared field order (path before url and
  // text), prints ids without quotes, and shows optionals as Some(5) or None. A kind without
  // fields is just its name, and a nested record shows its own kind without the outer type, as in
  // "pins: All". Quotes inside strings are escaped.
  const std::pair<Job, std::string> cases[] = {
      {Job{job::Init{}}, "Init"},
      {Job{job::FetchFile{5}}, "FetchFile { pin_id: 5 }"},
      {Job{job::ExportPins{{1, 2}, "a\"b"}}, R"(ExportPins { pin_ids: [1, 2], path: "a\"b" })"},
      {Job{job::DownloadMaster{{PinCollection::Pins{{1, 2}}}, true}},
       "DownloadMaster { pins: Pins { pin_ids: [1, 2] }, progress: true }"},
      {Job{job::DeleteMaster{{PinCollection::All{}}}}, "DeleteMaster { pins: All }"},
      {Job{job::HashTreeDelete{{job::RemoteId::Collection{12}}}},
       "HashTreeDelete { remote_id: Collection { collection_id: 12 } }"},
      {Job{job::ClearMasters{2}}, "ClearMasters { level: 2 }"},
      {Job{job::CreatePin{pin_data()}},
       "CreatePin { data: CreatePinData { board_id: Some(5), path: \"a.jpg\", url: None, text: "
       "None, tags: None, file_length: 0, width: 0, height: 0, force: false } }"},
  };
  for (const auto& [job, text] : cases) EXPECT_EQ(job.debug(), text);
  // The two names of a kind: this one appears in debug texts, the other is the `type` value in the
  // stored JSON.
  EXPECT_EQ(Job{job::SyncPinRemoteBoardId{1}}.kind_name(), "SyncPinRemoteBoardId");
  EXPECT_EQ(Job{job::SyncPinRemoteBoardId{1}}.wire_name(), "sync_pin_remote_board_id");
}

TEST(JobText, RunsCarryTheirOptions) {
  const Job job{job::Sync{}};
  // A run without options: no delay, priority 0, not long, and cascade on. The job itself is
  // carried along unchanged.
  const jobs::Run plain = job.run();
  EXPECT_EQ(plain.job, job);
  EXPECT_EQ(plain.delay, std::nullopt);
  EXPECT_EQ(plain.priority, 0);
  EXPECT_FALSE(plain.is_long);
  EXPECT_TRUE(plain.cascade);

  // Options can be chained: priority gives a run, and with_long changes that run while keeping the
  // priority. What was not named keeps its default.
  const jobs::Run r = job.priority(4).with_long(true);
  EXPECT_EQ(r.priority, 4);
  EXPECT_TRUE(r.is_long);
  EXPECT_TRUE(r.cascade);
  EXPECT_EQ(r.delay, std::nullopt);

  // Every call below starts again from the const job, so no option set by one of them shows up in
  // the next. Cascade is tested with false because true is already the default.
  EXPECT_EQ(job.delay(Delay::seconds(60)).delay, Delay::seconds(60));
  EXPECT_FALSE(job.cascade(false).cascade);
  EXPECT_TRUE(job.is_long(true).is_long);
}

TEST(JobErrorText, TextFormKeepsTheTagFirstAndTheValueFormSortsTheKeys) {
  struct Case {
    JobError error;
    std::string text;
    std::string value;  // the value form, written as text
    std::string debug;
  };
  // The text form puts the tag first and then the fields as declared. The two forms differ only
  // where that order is not alphabetical: download has url before reason in the text and after it
  // in the value, and image_format does the same with path and message. In the other rows both
  // strings are equal. The path of image_format holds a real newline, which appears as an escape
  // in both JSON forms and in the debug text.
  const Case cases[] = {
      {{JobError::Download{"http://a/x.jpg", "timeout"}},
       R"({"error":"download","url":"http://a/x.jpg","reason":"timeout"})",
       R"({"error":"download","reason":"timeout","url":"http://a/x.jpg"})",
       R"(Download { url: "http://a/x.jpg", reason: "timeout" })"},
      {{JobError::FileDelete{"/m/a", "denied"}},
       R"({"error":"file_delete","path":"/m/a","reason":"denied"})",
       R"({"error":"file_delete","path":"/m/a","reason":"denied"})",
       R"(FileDelete { path: "/m/a", reason: "denied" })"},
      {{JobError::FileNotExists{"/x"}},
       R"({"error":"file_not_exists","path":"/x"})",
       R"({"error":"file_not_exists","path":"/x"})",
       R"(FileNotExists { path: "/x" })"},
      {{JobError::InvalidImageUrl{""}},
       R"({"error":"invalid_image_url","url":""})",
       R"({"error":"invalid_image_url","url":""})",
       R"(InvalidImageUrl { url: "" })"},
      {{JobError::ImageFormat{"/p\n", "bad"}},
       R"({"error":"image_format","path":"/p\n","message":"bad"})",
       R"({"error":"image_format","message":"bad","path":"/p\n"})",
       R"(ImageFormat { path: "/p\n", message: "bad" })"},
      {{JobError::PinDuplicated{{3, 9}}},
       R"({"error":"pin_duplicated","pin_ids":["3","9"]})",
       R"({"error":"pin_duplicated","pin_ids":["3","9"]})",
       "PinDuplicated { pin_ids: [3, 9] }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_text(), c.text);
    // Written with the keys in the order the value holds them, so the sorted order expected here
    // has to come from to_json.
    EXPECT_EQ(json::to_text(c.error.to_json(), json::KeyOrder::AsStored), c.value);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Only the text form is read back here. Since the reader takes fields by name, the order of
    // the keys does not matter to it.
    auto back = JobError::from_json_text(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.error);
  }
}

}  // namespace
}  // namespace tuvel_library::jobs
