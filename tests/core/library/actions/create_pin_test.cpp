// The import action on a real library whose tasks no runner takes: the test ends each create_pin
// task by hand (its row deleted: it went well; marked failed with a reason), and checks the
// expansion, the three tasks in flight, the progress, the failed list and the commands.
#include "core/library/actions/create_pin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "core/library/actions/library_actions.h"
#include "library/jobs/job.h"
#include "library/jobs/job_error.h"
#include "library/library.h"

namespace tuvel_core::library::actions {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;
using tuvel_library::jobs::Job;
using tuvel_library::jobs::JobError;
namespace job = tuvel_library::jobs::job;

class CreatePin : public testing::LibraryActionTest {
 protected:
  // An empty file below the test's input folder.
  std::string file(const std::string& name) {
    const fs::path path = dir_ / "in" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << 'x';
    return path.string();
  }
  std::string folder(const std::string& name) {
    const fs::path path = dir_ / "in" / name;
    fs::create_directories(path);
    return path.string();
  }
  static CreatePinData entry(std::string path, std::optional<std::int64_t> board = std::nullopt) {
    return CreatePinData::from_path(std::move(path), board);
  }
  // `n` files given directly.
  std::vector<CreatePinData> files(int n) {
    std::vector<CreatePinData> out;
    for (int i = 0; i < n; ++i) out.push_back(entry(file("f" + std::to_string(i) + ".jpg")));
    return out;
  }

  // The stored create_pin tasks, oldest first.
  Ids tasks() {
    Ids out;
    for (const auto& row : rows("SELECT id FROM tasks ORDER BY id"))
      out.push_back(std::stoll(row[0]));
    return out;
  }
  void succeed(std::int64_t task) { exec("DELETE FROM tasks WHERE id = " + std::to_string(task)); }
  // Failed (status 3) or suspended (4), with a stored message or none.
  void fail_task(std::int64_t task, const std::optional<std::string>& message, int status = 4) {
    exec("UPDATE tasks SET status = " + std::to_string(status) +
         ", message = " + (message ? "'" + *message + "'" : std::string("NULL")) +
         " WHERE id = " + std::to_string(task));
  }

  // The action's entry merges of "failed", as the front end gets them.
  static std::string failed(const std::string& entries, ActionId id = 1) {
    return "merge /actions/~i" + std::to_string(id) + R"( {"failed":[)" + entries + "]}";
  }
  std::string file_not_exists(std::int64_t task, const std::string& path) {
    return R"({"error":{"path":")" + path + R"(","type":"file_not_exists"},"job":)" +
           job_text(task) + R"(,"task_id":")" + std::to_string(task) + R"("})";
  }
  // The stored job of a task, as the failed list writes it (the same canonical text).
  std::string job_text(std::int64_t task) {
    return value("SELECT data FROM tasks WHERE id = " + std::to_string(task));
  }
  static std::string refresh() { return R"({"method":"refresh","ns":"router","params":null})"; }
};

TEST_F(CreatePin, FolderBoardsFollowCreateBoardIn) {
  struct Row {
    std::optional<std::int64_t> create_board_in;
    std::optional<std::int64_t> own_board;
    // The new board's stored collection (-1: in none), or no new board.
    std::optional<std::string> made_in;
  };
  const Row rows_[] = {
      {5, std::nullopt, "5"},   {0, std::nullopt, "-1"},
      {-1, std::nullopt, "-1"}, {std::nullopt, std::nullopt, std::nullopt},
      {5, 9, std::nullopt},
  };
  const std::string shots = folder("shots/2019");
  file("shots/2019/a.JPG");
  file("shots/2019/notes.txt");
  for (const Row& row : rows_) {
    SCOPED_TRACE(::testing::PrintToString(row.create_board_in) + " " +
                 ::testing::PrintToString(row.own_board));
    exec("DELETE FROM boards");
    CreatePinAction action(row.create_board_in, false, {entry(shots, row.own_board)});
    EXPECT_EQ(run(action, 1, 1), "C");
    const auto boards = this->rows("SELECT id, title, collection_id FROM boards");
    std::optional<std::int64_t> board = row.own_board;
    if (row.made_in) {
      ASSERT_EQ(boards.size(), 1u);
      EXPECT_EQ(boards[0][1], "2019");
      EXPECT_EQ(boards[0][2], *row.made_in);
      board = std::stoll(boards[0][0]);
    } else {
      EXPECT_TRUE(boards.empty());
    }
    ASSERT_EQ(action.pending.size(), 1u);
    EXPECT_EQ(action.pending[0], entry(shots + "/a.JPG", board));
    EXPECT_EQ(action.board_ids, board ? std::set<std::int64_t>{*board} : std::set<std::int64_t>{});
    EXPECT_EQ(action.total, 1u);
    EXPECT_TRUE(action.paths.empty());
  }
  // The expansion writes nothing and schedules nothing.
  EXPECT_EQ(changes(), Strings{});
  EXPECT_EQ(tasks(), Ids{});
}

TEST_F(CreatePin, EntriesPassAsTheyAreOrAreDropped) {
  // A folder whose board cannot be made still gives its images, on no board.
  fail("no_boards", "INSERT ON boards", "1");
  const std::string empty = folder("empty");
  CreatePinData remote = entry("https://img.example/p.png", 3);
  remote.text = "kept";
  remote.tags = Strings{"t"};
  CreatePinData text = entry(file("notes.txt"));
  text.force = true;
  CreatePinAction action(1, true,
                         {remote, entry("HTTP://img.example/q.png"), text, entry(empty),
                          entry(folder("full")), entry((dir_ / "nothing").string())});
  file("full/deep/a.gif");
  EXPECT_EQ(run(action, 1, 1), "C");
  EXPECT_EQ(action.total, 3u);
  ASSERT_EQ(action.pending.size(), 3u);
  EXPECT_EQ(action.pending[0], remote);
  EXPECT_EQ(action.pending[1], text);
  EXPECT_EQ(action.pending[2], entry((dir_ / "in/full/deep/a.gif").string()));
  EXPECT_EQ(action.board_ids, std::set<std::int64_t>{3});
  // The requests go to the jobs unchanged.
  EXPECT_EQ(run(action, 1, 1), "C");
  EXPECT_EQ(job_text(tasks().at(0)), Job{job::CreatePin{remote}}.to_text());
}

TEST_F(CreatePin, NothingToImportEndsAtOnce) {
  struct Row {
    const char* name;
    std::vector<CreatePinData> paths;
    std::string steps;
  };
  const Row cases[] = {
      {"no entries", {}, "D"},
      {"a folder without images", {entry(folder("bare"))}, "CD"},
  };
  file("bare/readme.txt");
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    CreatePinAction action(std::nullopt, true, row.paths);
    EXPECT_EQ(run(action, 1), row.steps);
    EXPECT_EQ(changes(), (Strings{progress(0, 0, false), failed(""), progress(0, 0, true)}));
  }
  EXPECT_EQ(core_.dispatched(), Strings{});
}

TEST_F(CreatePin, ThreeTasksFlyAndEachIsCountedWhenItsRowHasGone) {
  const std::int64_t board = add_board("B", std::nullopt, 0, 0);
  std::vector<CreatePinData> paths;
  for (auto& e : files(5)) paths.push_back(entry(e.path, board));
  CreatePinAction action(std::nullopt, false, paths);
  EXPECT_EQ(run(action, 1, 1), "C");
  // One request per step, until three are in flight.
  for (std::size_t scheduled = 1; scheduled <= 3; ++scheduled) {
    EXPECT_EQ(run(action, 1, 1), "C");
    EXPECT_EQ(tasks().size(), scheduled);
  }
  EXPECT_EQ(run(action, 1, 1), "C");
  EXPECT_EQ(tasks().size(), 3u);
  EXPECT_EQ(changes(), Strings{progress(0, 5, false)});
  const Ids first = tasks();

  // A running task is not looked up: gone or not, it stays in flight.
  lib().get_context().add_running_job(first[0]);
  succeed(first[0]);
  EXPECT_EQ(run(action, 1, 2), "CC");
  EXPECT_EQ(tasks().size(), 2u);
  EXPECT_EQ(changes(), Strings{});
  lib().get_context().remove_running_job(first[0]);
  EXPECT_EQ(run(action, 1, 1), "C");
  EXPECT_EQ(changes(), (Strings{progress(1, 5, false), failed("")}));

  // A failed task shows only once another one is counted; a Done row is dropped uncounted.
  fail_task(first[1], JobError{JobError::FileNotExists{paths[1].path}}.to_text());
  exec("UPDATE tasks SET status = 1 WHERE id = " + std::to_string(first[2]));
  EXPECT_EQ(run(action, 1, 1), "C");
  EXPECT_EQ(changes(), Strings{});
  const std::string listed = file_not_exists(first[1], paths[1].path);
  exec("UPDATE tasks SET status = 2 WHERE id = " + std::to_string(first[2]));
  const std::int64_t fourth = tasks().back();
  succeed(fourth);
  EXPECT_EQ(run(action, 1, 1), "C");
  EXPECT_EQ(changes(), (Strings{progress(2, 5, false), failed(listed)}));
  succeed(tasks().back());

  // Out of work with a failed task: the board and the page are written again, and it waits.
  EXPECT_EQ(run(action, 1, 1), "P");
  const Strings ended = changes();
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[0].rfind("assoc /boards/~s" + std::to_string(board) + " ", 0), 0u) << ended[0];
  EXPECT_EQ(ended[1], failed(listed));
  EXPECT_EQ(ended[2], progress(3, 5, false));
  EXPECT_EQ(core_.dispatched(), Strings{refresh()});

  // Deleting it (and a row of no one's) ends the action on its next step, written once more.
  const std::int64_t other = first[2];
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE id = " + std::to_string(other)), "1");
  EventContext context = ctx();
  EXPECT_EQ(action.on_command(context, 1,
                              rpc::ActionCommand{
                                  rpc::ActionCommand::DeleteTasks{1, {first[1], other, first[1]}}}),
            ActionStep::Resume);
  EXPECT_EQ(tasks(), Ids{});
  EXPECT_EQ(changes(), Strings{});
  EXPECT_EQ(run(action, 1), "D");
  const Strings last = changes();
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[1], failed(""));
  EXPECT_EQ(last[2], progress(3, 5, true));
  EXPECT_EQ(core_.dispatched(), Strings{refresh()});
}

TEST_F(CreatePin, ARequestWhoseTaskCannotBeStoredIsListedFailedAndRetriedOnceStored) {
  // The library cannot store the job (a full disk): the request is listed as failed, under an id
  // of the action's own below 0, with the storing's error, and the action waits for the user.
  fail("no_tasks", "INSERT ON tasks", "1");
  forget_log();
  const auto paths = files(3);
  CreatePinAction action(std::nullopt, false, paths);
  EXPECT_EQ(run(action, 1, 4), "CCCP");
  EXPECT_EQ(logged("ERROR Creating Pin: ").size(), 3u);
  EXPECT_EQ(tasks(), Ids{});
  const Strings written = changes();
  ASSERT_EQ(written.size(), 8u);
  const std::string error_merge = R"(merge /actions/~i1 {"error":")";
  ASSERT_EQ(written[1].rfind(error_merge, 0), 0u) << written[1];
  const std::string reason =
      written[1].substr(error_merge.size(), written[1].size() - error_merge.size() - 2);
  EXPECT_NE(reason.find("refused by the test"), std::string::npos) << reason;
  const auto unstored = [&](int task, const CreatePinData& data) {
    return R"({"error":")" + reason + R"(","job":)" + Job{job::CreatePin{data}}.to_text() +
           R"(,"task_id":")" + std::to_string(task) + R"("})";
  };
  EXPECT_EQ(written,
            (Strings{progress(0, 3, false), written[1], progress(0, 3, false), written[1],
                     progress(0, 3, false), written[1],
                     failed(unstored(-1, paths[0]) + "," + unstored(-2, paths[1]) + "," +
                            unstored(-3, paths[2])),
                     progress(0, 3, false)}));

  // Deleted: it goes from the list, touching no stored row.
  EventContext context = ctx();
  exec("DROP TRIGGER no_tasks");
  EXPECT_EQ(action.on_command(
                context, 1, rpc::ActionCommand{rpc::ActionCommand::DeleteTasks{1, {-2}}}),
            ActionStep::Resume);
  ASSERT_EQ(action.failed_tasks.size(), 2u);
  // Once there is room, a retry queues them again, unforced and ahead of what is left.
  EXPECT_EQ(action.on_command(
                context, 1, rpc::ActionCommand{rpc::ActionCommand::RetryTasks{1, {-3, -1}}}),
            ActionStep::Resume);
  EXPECT_TRUE(action.failed_tasks.empty());
  EXPECT_EQ(action.pending, (std::deque<CreatePinData>{paths[0], paths[2]}));
  changes();
  EXPECT_EQ(run(action, 1, 2), "CC");
  ASSERT_EQ(tasks().size(), 2u);
  EXPECT_EQ(job_text(tasks()[0]), Job{job::CreatePin{paths[0]}}.to_text());
  EXPECT_EQ(job_text(tasks()[1]), Job{job::CreatePin{paths[2]}}.to_text());
  for (const std::int64_t task : tasks()) succeed(task);
  EXPECT_EQ(run(action, 1), "D");
  const Strings last = changes();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), progress(2, 3, true));
}

TEST_F(CreatePin, ARetriedTaskWhoseRowHasGoneIsQueuedAgainAndItsOwnPinCounts) {
  // The runner ran each failed task once more by itself before the user's retry, and deleted its
  // row: after its pin was made, or when it gave the task up. Queued again unforced, a refusal as
  // a duplicate means the earlier run made the pin; any other failure is listed.
  struct Row {
    const char* name;
    std::string second_end;  // the new task's stored reason; empty: it went well
    std::string steps;
    std::string listed;  // the reason of the task listed as failed at the end; empty: none
  };
  const Row cases[] = {
      {"made by the runner", JobError{JobError::PinDuplicated{{7}}}.to_text(), "D", ""},
      {"given up by the runner", "", "D", ""},
      {"failing again", "worker panic", "P", "worker panic"},
  };
  ActionId id = 0;
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    ++id;
    const auto paths = files(1);
    CreatePinAction action(std::nullopt, false, paths);
    EXPECT_EQ(run(action, id, 2), "CC");
    const std::int64_t task = tasks().at(0);
    fail_task(task, "No space left on device", 3);
    EXPECT_EQ(run(action, id, 1), "P");
    succeed(task);
    EventContext context = ctx();
    EXPECT_EQ(action.on_command(context, id,
                                rpc::ActionCommand{rpc::ActionCommand::RetryTasks{id, {task}}}),
              ActionStep::Resume);
    EXPECT_TRUE(action.task_ids.empty());
    EXPECT_EQ(action.pending, (std::deque<CreatePinData>{paths[0]}));
    EXPECT_EQ(run(action, id, 1), "C");
    ASSERT_EQ(tasks().size(), 1u);
    const std::int64_t again = tasks()[0];
    EXPECT_EQ(job_text(again), Job{job::CreatePin{paths[0]}}.to_text());
    if (row.second_end.empty()) {
      succeed(again);
    } else {
      fail_task(again, row.second_end);
    }
    changes();
    EXPECT_EQ(run(action, id, 1), row.steps);
    const Strings last = changes();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), progress(row.steps == "D" ? 1 : 0, 1, row.steps == "D", id));
    // Only a failure listed keeps its row.
    EXPECT_EQ(tasks().size(), row.listed.empty() ? 0u : 1u);
    ASSERT_EQ(action.failed_tasks.size(), row.listed.empty() ? 0u : 1u);
    if (!row.listed.empty()) {
      EXPECT_EQ(action.failed_tasks[0].message, row.listed);
    }
    exec("DELETE FROM tasks");
  }
}

TEST_F(CreatePin, AnUnreadableTaskRowStaysInFlight) {
  // A task row that cannot be read stays in flight and is looked at again.
  forget_log();
  CreatePinAction action(std::nullopt, false, files(1));
  EXPECT_EQ(run(action, 2, 2), "CC");
  changes();
  exec("ALTER TABLE tasks RENAME TO tasks_away");
  EXPECT_EQ(run(action, 2, 1), "C");
  EXPECT_EQ(logged("Failed to get task: ").size(), 1u);
  exec("ALTER TABLE tasks_away RENAME TO tasks");
  succeed(tasks().at(0));
  EXPECT_EQ(run(action, 2), "D");
  EXPECT_EQ(changes(), (Strings{failed("", 2), progress(1, 1, true, 2)}));
}

TEST_F(CreatePin, FailedTasksCanBeRetriedForcedOrLeftByAnAbort) {
  add_pin(7, std::nullopt);
  const auto paths = files(4);
  CreatePinAction action(std::nullopt, false, paths);
  EXPECT_EQ(run(action, 1, 4), "CCCC");
  const Ids first = tasks();
  ASSERT_EQ(first.size(), 3u);
  fail_task(first[0], JobError{JobError::PinDuplicated{{7, 8}}}.to_text());
  fail_task(first[1], "worker panic", 3);
  fail_task(first[2], std::nullopt);
  // All three leave the flight uncounted; the fourth request goes next.
  EXPECT_EQ(run(action, 1, 2), "CC");
  const std::int64_t fourth = tasks().back();
  exec("UPDATE tasks SET data = 'not a job', status = 3 WHERE id = " + std::to_string(fourth));
  changes();
  EXPECT_EQ(run(action, 1, 1), "P");
  auto pin = lib().get_pin(7);
  ASSERT_TRUE(pin && *pin);
  const std::string cell = tuvel_base::json::to_text(lib().pin_to_cell(**pin).to_json());
  const auto entry_of = [&](std::int64_t task, const std::string& error) {
    return R"({"error":)" + error + R"(,"job":)" + job_text(task) + R"(,"task_id":")" +
           std::to_string(task) + R"("})";
  };
  // The unreadable job is left out of the list.
  EXPECT_EQ(
      changes(),
      (Strings{
          failed(entry_of(first[0], R"({"pins":[)" + cell + R"(],"type":"pin_duplicated"})") + "," +
                 entry_of(first[1], R"("worker panic")") + "," + entry_of(first[2], "null")),
          progress(0, 4, false)}));

  // Retried: the duplicate again, forced; the unreadable one is given up; other ids are ignored.
  forget_log();
  EventContext context = ctx();
  EXPECT_EQ(action.on_command(
                context, 1,
                rpc::ActionCommand{rpc::ActionCommand::RetryTasks{1, {fourth, first[0], 12345}}}),
            ActionStep::Resume);
  CreatePinData forced = paths[0];
  forced.force = true;
  const Job retried{job::CreatePin{forced}};
  EXPECT_EQ(logged("Retry task"),
            (Strings{"Retry tasks: 1 [" + std::to_string(fourth) + ", " + std::to_string(first[0]) +
                         ", 12345]",
                     "Retry task: " + Job{job::CreatePin{paths[0]}}.debug()}));
  EXPECT_EQ(value("SELECT status || ' ' || data FROM tasks WHERE id = " + std::to_string(first[0])),
            "0 " + retried.to_text());
  EXPECT_EQ(action.failed_tasks.size(), 2u);
  EXPECT_EQ(action.on_command(context, 1, rpc::ActionCommand{rpc::ActionCommand::Pause{1}}),
            ActionStep::Continue);

  // The retried task is followed again; once it went well the page reloads.
  EXPECT_EQ(run(action, 1, 1), "C");
  EXPECT_EQ(changes(), Strings{});
  succeed(first[0]);
  EXPECT_EQ(run(action, 1, 1), "P");
  EXPECT_EQ(
      changes(),
      (Strings{failed(entry_of(first[1], R"("worker panic")") + "," + entry_of(first[2], "null")),
               progress(1, 4, false)}));
  EXPECT_EQ(core_.dispatched(), Strings{refresh()});

  // An abort deletes the failed tasks' rows only.
  action.on_abort(context, 1);
  EXPECT_EQ(changes(), Strings{R"(merge /actions/~i1 {"closed?":true})"});
  EXPECT_EQ(tasks(), Ids{fourth});
}

TEST(CreatePinFailedEntry, EachStoredReasonHasItsForm) {
  testing::ActionFixture core;
  EventContext ctx = core.ctx();
  const Job job{job::CreatePin{CreatePinData::from_path("/in/a.jpg", 4)}};
  struct Row {
    std::optional<std::string> message;
    std::string error;
  };
  const Row rows[] = {
      {std::nullopt, "null"},
      {"retry", R"("retry")"},
      {JobError{JobError::Download{"http://h/a", "404"}}.to_text(),
       R"({"message":"404","path":"http://h/a","type":"download_failed"})"},
      {JobError{JobError::FileNotExists{"/in/a.jpg"}}.to_text(),
       R"({"path":"/in/a.jpg","type":"file_not_exists"})"},
      {JobError{JobError::ImageFormat{"/in/a.jpg", "bad"}}.to_text(),
       R"({"message":"bad","path":"/in/a.jpg","type":"unknown_format"})"},
      {JobError{JobError::FileDelete{"/m/a", "busy"}}.to_text(),
       R"({"error":"file_delete","path":"/m/a","reason":"busy"})"},
      {JobError{JobError::InvalidImageUrl{"http://h/"}}.to_text(),
       R"({"error":"invalid_image_url","url":"http://h/"})"},
  };
  for (const Row& row : rows) {
    Task task;
    task.id = 12;
    task.data = job.to_text();
    task.message = row.message;
    const auto entry = task_to_json(ctx, task);
    ASSERT_TRUE(entry) << row.error;
    EXPECT_EQ(tuvel_base::json::to_text(*entry),
              R"({"error":)" + row.error + R"(,"job":)" + job.to_text() + R"(,"task_id":"12"})");
  }
  Task unreadable;
  unreadable.data = R"({"type":"no_such_job"})";
  EXPECT_EQ(task_to_json(ctx, unreadable), std::nullopt);
  EXPECT_EQ(tuvel_base::json::to_text(encode_failed_tasks(ctx, {unreadable})), "[]");
}

}  // namespace
}  // namespace tuvel_core::library::actions
