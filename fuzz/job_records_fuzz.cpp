// The readers of the texts a task row and a worker child hand the runner, on arbitrary bytes: the
// job record (`data`), its failure (`message`), its progress (`progress`) and a worker's output
// line. The first byte picks the reader. The texts are the system's own, but a damaged row must
// never crash the runner: no input may crash, and a record that reads writes a text that reads
// back equal (and, for a job, writes that same text again).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "library/jobs/job.h"
#include "library/jobs/job_error.h"
#include "library/store/progress.h"

namespace json = tuvel_base::json;
namespace jobs = tuvel_library::jobs;
namespace models = tuvel_library::models;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void job(const jobs::Job& job) {
  (void)job.debug();
  (void)job.kind_name();
  const std::string text = job.to_text();
  auto back = jobs::Job::from_json_text(text);
  check(back.has_value() && *back == job && back->to_text() == text);
  auto from_value = jobs::Job::deserialize(job.serialize());
  check(from_value.has_value() && *from_value == job);
}

void job_error(const jobs::JobError& error) {
  (void)error.debug();
  auto back = jobs::JobError::from_json_text(error.to_text());
  check(back.has_value() && *back == error);
  auto from_value = jobs::JobError::deserialize(error.to_json());
  check(from_value.has_value() && *from_value == error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto read = jobs::Job::from_json_text(text)) job(*read);
      break;
    case 1:
      if (auto value = json::parse(text)) {
        if (auto read = jobs::Job::deserialize(std::move(*value))) job(*read);
      }
      break;
    case 2:
      if (auto read = jobs::JobError::from_json_text(text)) job_error(*read);
      break;
    case 3:
      if (auto value = json::parse(text)) {
        if (auto read = jobs::JobError::deserialize(std::move(*value))) job_error(*read);
      }
      break;
    case 4:
      if (auto read = models::Progress::from_json_text(text)) {
        auto back = models::Progress::from_json_text(read->to_json_text());
        check(back.has_value() && *back == *read);
      }
      break;
    default:
      if (auto read = models::WorkerMessage::from_line(text)) {
        auto back = models::WorkerMessage::from_line(read->to_json_text() + "\n");
        check(back.has_value() && *back == *read);
      }
      break;
  }
  return 0;
}
