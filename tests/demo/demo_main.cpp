// The demo's scripted front end as a program (scripts/demo runs it):
//
//   tuvel-demo CORE DIR
//
// makes a picture folder in DIR, seeds a signed-in, imported library in DIR/data, drives CORE
// through an import and a look at the result, and prints a report; every line sent and received
// goes to DIR/lines.jsonl. It exits with status 1 and the failed step when a step fails.

#include <cstdio>
#include <iostream>

#include "demo/demo_session.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tuvel-demo CORE DIR\n");
    return 2;
  }
  tuvel_demo::Options options{.core = argv[1],
                              .dir = argv[2],
                              .raw_lines = std::filesystem::path(argv[2]) / "lines.jsonl",
                              .on_progress = [](std::string_view progress) {
                                std::cout << "\rimport: " << progress << " files" << std::flush;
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
