/*
 * Splits log text into records and picks out the messages of one level, target and thread.
 * log_messages runs log_records over the text and passes each record to log_message; both
 * recognise a record's start by the same stamp shape.
 */
#include "fakes/log_lines.h"

#include <cctype>

namespace tuvel_test {
namespace {

// Matches `shape` where 'd' stands for a digit and 's' for a sign.
bool matches_shape(std::string_view text, std::string_view shape) {
  // Just the beginning has to match: text longer than the shape is accepted, shorter text is not.
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[i];
    bool ok = shape[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
              : shape[i] == 's' ? (c == '+' || c == '-')
                                : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kStamp = "dddd-dd-dd dd:dd:dd sdd:dd [";

bool starts_record(std::string_view line) {
  for (std::string_view level : {"ERROR ", "WARN ", "INFO ", "DEBUG ", "TRACE "}) {
    if (line.starts_with(level) && matches_shape(line.substr(level.size()), kStamp)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> log_records(std::string_view text) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
    // Text before the first proper record becomes a record of its own, so nothing is lost. A stack
    // trace line fails the test and joins the record before it.
    if (starts_record(line) || records.empty()) {
      records.emplace_back(line);
    } else {
      records.back() += '\n';
      records.back() += line;
    }
    // Text that ends with a line feed leaves the loop through its condition instead, and adds no
    // empty last line.
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return records;
}

std::string log_message(std::string_view record, std::string_view level, std::string_view target,
                        std::string_view thread) {
  // The space check stops a level from matching a longer word that begins with it.
  if (!record.starts_with(level) || record.substr(level.size(), 1) != " ") return "";
  std::string_view rest = record.substr(level.size() + 1);
  if (!matches_shape(rest, kStamp)) return "";
  rest.remove_prefix(kStamp.size());
  // The stamp already took the "[", so for target "a" and thread "b" the rest must start with "a
  // b] - ".
  std::string head = std::string(target) + " " + std::string(thread) + "] - ";
  if (!rest.starts_with(head)) return "";
  return std::string(rest.substr(head.size()));
}

std::vector<std::string> log_messages(std::string_view text, std::string_view level,
                                      std::string_view target, std::string_view thread) {
  std::vector<std::string> out;
  for (const auto& record : log_records(text)) {
    std::string message = log_message(record, level, target, thread);
    // "" also means no match, so a matching record with an empty message is left out.
    if (!message.empty()) out.push_back(message);
  }
  return out;
}

}  // namespace tuvel_test
