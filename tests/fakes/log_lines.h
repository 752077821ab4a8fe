#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tuvel_test {

// The records of a log file: each begins with a level, a date and a zone offset; a record's
// later lines (a stack trace) stay with it.
std::vector<std::string> log_records(std::string_view text);

// "LEVEL YYYY-MM-DD HH:MM:SS ±HH:MM [target thread] - message": the message, or "" when the record
// is not of that form, level, target and thread.
std::string log_message(std::string_view record, std::string_view level, std::string_view target,
                        std::string_view thread);

// The messages of all records of that level, target and thread.
std::vector<std::string> log_messages(std::string_view text, std::string_view level,
                                      std::string_view target, std::string_view thread);

}  // namespace tuvel_test
