#pragma once

// A test program's log: installed on first use, at debug level, into a temporary file, so that
// in-process tests can read what the code under test logged. (A process has one logger: tests
// that need a log of their own run the code in a child process instead.)

#include <string>

namespace tuvel_test {

// Installs the log unless it is installed already.
void use_test_log();
// Everything logged so far.
std::string test_log_text();

}  // namespace tuvel_test
