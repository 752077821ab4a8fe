#pragma once

// The demo's scripted front end: the real tuvel-core over its pipes, started on an empty library,
// signed in to the demo's service (tuvel-demo-service, a program of its own) and its account
// imported; then a small picture folder imported and the library looked at the way a person
// would. The demo program prints what it saw; a black-box test runs the same steps and checks it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tuvel_demo {

namespace fs = std::filesystem;

// The folder the demo imports: pictures of a few formats and sizes, some in sub-folders, named
// "<subject>-<n>.<ext>" so that a subject is a word to search for, and one broken file.
struct PictureSet {
  fs::path folder;
  // Each picture's file name by path, the broken one left out.
  std::map<fs::path, std::string> pictures;
  std::map<std::string, int> formats;  // extension -> count
  fs::path broken;
};
PictureSet make_pictures(const fs::path& folder);

// One step of the session as the report shows it.
struct Step {
  std::string name;
  std::string sent;     // the messages, briefly
  std::string outcome;  // what came back, briefly
  std::chrono::milliseconds took{0};
};

// A cell of the pins grid: its pin and its rectangle, in pixels of the grid.
struct Cell {
  std::string id;
  std::uint64_t x = 0, y = 0, w = 0, h = 0;
};

struct Fetched {
  std::string what;  // "thumbnail of pin N", "cover of board N"
  std::string url;
  std::string type;  // "JPEG", "PNG", "GIF", "WebP", or empty when the bytes are no picture
  std::size_t bytes = 0;
};

struct Run {
  PictureSet pictures;
  std::vector<Step> steps;

  // The service, as its program printed it, and the account's import.
  std::string service_api, service_images;
  std::uint64_t service_boards = 0, service_pins = 0;
  std::string signed_in;           // the account's urlname, as "/token" gave it
  std::uint64_t account_pins = 0;  // the pins the account's import read, as its task says

  // The folder's import.
  std::uint64_t imported = 0;  // pins in the library once it ended
  std::uint64_t import_total = 0;
  std::string failed_path;
  std::string failed_reason;

  // The pins page: the first grid (rows in order), the cells after the scroll and the zoom.
  std::uint64_t cols = 0;
  std::uint64_t cell_width = 0;
  std::vector<Cell> first_cells;
  std::uint64_t grid_height = 0;
  std::size_t cells_after_scroll = 0;
  std::uint64_t scrolled_to = 0;
  std::string zoom_label;
  std::uint64_t zoomed_cols = 0;
  std::vector<Cell> zoomed_cells;
  // The pin ids and their file names, as the page wrote them.
  std::map<std::string, std::string> names;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> sizes;  // id -> image w, h

  // The timeline's scroll-bar anchors (their labels), and the waterfall it went back to.
  std::vector<std::string> anchors;
  std::uint64_t timeline_cells = 0;
  bool waterfall_again = false;

  // Searches.
  std::string word;
  std::vector<std::string> word_hits;  // pin ids, newest first
  std::string tag;
  std::vector<std::string> tagged;  // the pins the tag was put on
  std::vector<std::string> tag_hits;

  // The board made and the pins moved to it.
  std::string board_id;
  std::string board_title;
  std::vector<std::string> moved;
  std::uint64_t board_pin_count = 0;
  std::string board_covers;  // the pins its cover is cut from, as the file server takes them

  std::string port;
  std::vector<Fetched> fetched;

  // Every state-tree path the core wrote, and the "sync" lines it sent.
  std::set<std::string> paths;
  std::size_t syncs = 0;
  int exit_status = -1;
};

struct Options {
  std::string core;     // the tuvel-core program
  std::string service;  // the tuvel-demo-service program
  fs::path dir;         // the demo's folder: pictures, data, logs
  fs::path raw_lines;   // every line sent ("> ") and received ("< ")
  // Called with each progress report as it comes: the folder's import ("import", "done/total"
  // files) and the account's import and the tasks that follow it (by task name, "done/total").
  std::function<void(std::string_view what, std::string_view progress)> on_progress;
};

// Makes the pictures, starts the service, runs the steps; the error names the step that failed
// and what it waited for.
std::expected<Run, std::string> run(const Options& options);

// The report a person reads: the steps with their timings, the grid's first rows, the timeline
// anchors, the search hits, the board, the fetched images, the failed file.
std::string report(const Run& run, const Options& options);

}  // namespace tuvel_demo
