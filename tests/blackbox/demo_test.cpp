// The demo's scripted front end, checked: an empty library signed in to the demo's service (its
// own program) and the account imported, pictures, thumbnails and files; a folder of pictures
// imported, then the pins page scrolled, zoomed, switched to the timeline and back, searched by a
// word and a tag, a board made and pins moved to it, and images fetched from the file server.
// What the demo prints is what is checked here.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "demo/demo_session.h"
#include "fakes/child_process.h"
#include "library/state/paths.h"

namespace {

using Strings = std::vector<std::string>;

// A written path in the form of the state-path table: keys as "~i" or "~s", and nothing below a
// listed entry (a page writes what it likes under its props).
bool listed(const std::string& path) {
  std::string shape;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    std::string segment = path.substr(at, end - at);
    if (segment.starts_with("~i") || segment.starts_with("~s")) segment.resize(2);
    shape += "/" + segment;
    const auto& table = tuvel_library::state_paths::kWritten;
    if (std::find(table.begin(), table.end(), shape) != table.end()) return true;
    at = end + 1;
  }
  return false;
}

TEST(Demo, TheScriptedSessionShowsTheImportedLibrary) {
  tuvel_test::TempDir dir;
  std::map<std::string, Strings> progress;  // by what moved
  const tuvel_demo::Options options{.core = TUVEL_CORE_BIN,
                                    .service = TUVEL_DEMO_SERVICE_BIN,
                                    .dir = dir.path(),
                                    .raw_lines = dir / "lines.jsonl",
                                    .on_progress = [&](std::string_view what, std::string_view p) {
                                      progress[std::string(what)].emplace_back(p);
                                    }};
  const auto result = tuvel_demo::run(options);
  ASSERT_TRUE(result) << result.error() << "\n"
                      << tuvel_test::read_file(dir / "logs" / "tuvel-core.log");
  const tuvel_demo::Run& run = *result;
  const std::size_t pictures = run.pictures.pictures.size();
  EXPECT_EQ(run.exit_status, 0);

  // Signed in to the service, its whole account imported, the progress shown as it went; the
  // thumbnails, colours and files of its pins followed.
  EXPECT_EQ(run.signed_in, "anna");
  ASSERT_GT(run.service_pins, 50u);
  EXPECT_EQ(run.account_pins, run.service_pins);
  for (const char* task :
       {"initial_sync", "initial_make_thumbs", "initial_extract_colors", "initial_fetch_files"}) {
    ASSERT_FALSE(progress[task].empty()) << task;
    EXPECT_EQ(progress[task].back(),
              std::to_string(run.service_pins) + "/" + std::to_string(run.service_pins))
        << task;
  }

  // Every picture imported, the broken one named with its reason; the progress came as it went.
  EXPECT_EQ(run.import_total, pictures + 1);
  EXPECT_EQ(run.imported, pictures);
  EXPECT_EQ(run.failed_path, run.pictures.broken.string());
  EXPECT_NE(run.failed_reason.find("JPEG"), std::string::npos) << run.failed_reason;
  ASSERT_GE(progress["import"].size(), 2u);
  EXPECT_EQ(progress["import"].front(), "0/" + std::to_string(pictures + 1));

  // The names the page wrote are the files', each pin once; the others are the service's pins.
  std::multiset<std::string> names, files;
  for (const auto& [path, name] : run.pictures.pictures) files.insert(name);
  std::size_t others = 0;
  for (const auto& [id, name] : run.names) {
    if (files.contains(name)) {
      names.insert(name);
    } else {
      ++others;
    }
  }
  EXPECT_EQ(others, run.service_pins);
  EXPECT_EQ(names, files);

  // The first grid: columns of the cell width; in a column, no cell overlaps the one above.
  ASSERT_GT(run.cols, 1u);
  ASSERT_FALSE(run.first_cells.empty());
  std::map<std::uint64_t, std::vector<tuvel_demo::Cell>> columns;
  for (const auto& cell : run.first_cells) {
    EXPECT_EQ(cell.w, run.cell_width);
    EXPECT_GT(cell.h, 0u) << cell.id;
    columns[cell.x].push_back(cell);
  }
  EXPECT_EQ(columns.size(), run.cols);
  for (const auto& [x, cells] : columns) {
    EXPECT_EQ(cells.front().y, 0u) << "column " << x;
    for (std::size_t i = 1; i < cells.size(); ++i) {
      EXPECT_GT(cells[i].y, cells[i - 1].y + cells[i - 1].h) << cells[i].id;
    }
  }
  // The scroll showed cells further down; the zoom made the columns wider and fewer.
  EXPECT_GT(run.cells_after_scroll, 0u);
  EXPECT_EQ(run.zoom_label, "240px");
  EXPECT_LT(run.zoomed_cols, run.cols);
  // The timeline has anchors for the months of the service's pins besides this one; the cells it
  // shows at the top begin with the folder's pins, made today; and the waterfall came back.
  EXPECT_GT(run.anchors.size(), 1u);
  EXPECT_GE(run.timeline_cells, pictures);
  EXPECT_LE(run.timeline_cells, pictures + run.service_pins);
  EXPECT_TRUE(run.waterfall_again);

  // The word finds exactly the pictures named after it, the tag exactly the pins given it.
  Strings hit_names, word_files;
  for (const auto& id : run.word_hits) hit_names.push_back(run.names.at(id));
  for (const auto& [path, name] : run.pictures.pictures) {
    if (name.starts_with(run.word + "-")) word_files.push_back(name);
  }
  std::sort(hit_names.begin(), hit_names.end());
  std::sort(word_files.begin(), word_files.end());
  EXPECT_EQ(hit_names, word_files);
  Strings tagged = run.tagged, tag_hits = run.tag_hits;
  std::sort(tagged.begin(), tagged.end());
  std::sort(tag_hits.begin(), tag_hits.end());
  EXPECT_EQ(tag_hits, tagged);
  EXPECT_EQ(tagged.size(), 3u);

  // The board holds the moved pins; the file server gave pictures for a pin of the folder, one of
  // the service and the board's cover.
  EXPECT_EQ(run.board_pin_count, run.moved.size());
  EXPECT_EQ(run.moved.size(), word_files.size());
  ASSERT_EQ(run.fetched.size(), 3u);
  for (const auto& fetched : run.fetched) {
    EXPECT_FALSE(fetched.type.empty()) << fetched.url;
    EXPECT_GT(fetched.bytes, 100u) << fetched.url;
  }

  // Every path written is one the protocol reference lists.
  for (const std::string& path : run.paths) EXPECT_TRUE(listed(path)) << path;

  // The report a person reads names what the run saw.
  const std::string report = tuvel_demo::report(run, options);
  EXPECT_NE(report.find("signed in to the demo's service as \"anna\""), std::string::npos);
  EXPECT_NE(report.find("API " + run.service_api), std::string::npos);
  EXPECT_NE(report.find(run.pictures.broken.string()), std::string::npos);
  EXPECT_NE(report.find(run.first_cells.front().id), std::string::npos);
  EXPECT_NE(report.find((dir / "lines.jsonl").string()), std::string::npos);
}

}  // namespace
