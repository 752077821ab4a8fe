// The demo's scripted front end as a program (scripts/demo runs it):
//
//   tuvel-demo CORE SERVICE DIR
//
// makes a picture folder in DIR, starts SERVICE (tuvel-demo-service), starts CORE on an empty
// library in DIR/data, signs in to the service and imports its account, drives CORE through an
// import of the folder and a look at the result, and prints a report; every line sent and
// received goes to DIR/lines.jsonl. It exits with status 1 and the failed step when a step fails.

#include <cstdio>
#include <iostream>
#include <string>

#include "demo/demo_session.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tuvel-demo CORE SERVICE DIR\n");
    return 2;
  }
  // Each task's progress on a line of its own, rewritten as it moves.
  std::string last;
  tuvel_demo::Options options{.core = argv[1],
                              .service = argv[2],
                              .dir = argv[3],
                              .raw_lines = std::filesystem::path(argv[3]) / "lines.jsonl",
                              .on_progress = [&](std::string_view what, std::string_view progress) {
                                if (!last.empty() && last != what) std::cout << '\n';
                                last = what;
                                std::cout << '\r' << what << ": " << progress << std::flush;
                              }};
  auto run = tuvel_demo::run(options);
  std::cout << '\n';
  if (!run) {
    std::cerr << "demo failed: " << run.error() << "\nlines so far: " << options.raw_lines.string()
              << "\n";
    return 1;
  }
  std::cout << tuvel_demo::report(*run, options);
  return 0;
}
