// Prepares a data folder as a first import would leave it, for the black-box tests:
//
//   seed_library DATA_DIR [synced]
//
// It opens (or creates) the main database, installs the change-log triggers and, with "synced",
// records the library as imported. It exits with status 1 and the error on a failure.

#include <cstdio>
#include <string>

#include "helpers/seed.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: seed_library DATA_DIR [synced]\n");
    return 1;
  }
  const bool synced = argc > 2 && std::string(argv[2]) == "synced";
  if (auto seeded = tuvel_test::seed_library(argv[1], synced); !seeded) {
    std::fprintf(stderr, "%s\n", seeded.error().c_str());
    return 1;
  }
  return 0;
}
