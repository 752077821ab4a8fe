#pragma once

// A test program's log: installed on first use, at debug level, into a temporary file, so that
// in-process tests can read what the code under test logged. (A process has one logger: tests
// that need a log of their own run the code in a child process instead.)

#include <cstddef>
#include <string>
#include <string_view>

namespace tuvel_test {

// Installs the log unless it is installed already.
void use_test_log();
// Everything logged so far.
std::string test_log_text();
// How often `part` occurs in it.
std::size_t test_log_count(std::string_view part);

// Until `end_test_log_redirect`, the records of this process and of children forked from it go to
// `fd` (a pipe: a child whose files may not grow still logs there) and the file keeps what it has.
// Nothing may log in between but the children.
void redirect_test_log(int fd);
void end_test_log_redirect();

}  // namespace tuvel_test
