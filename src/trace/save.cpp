/*
 * Copies the recorder's samples, sorts them by time and streams them as a Chrome trace into a
 * file. The writing goes through an unbuffered-looking ostream whose FileOutput collects bytes and
 * hands them to the descriptor when full or synced. Failures end in the log and do not reach the
 * caller.
 */
#include "trace/save.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <memory>
#include <ostream>
#include <streambuf>
#include <system_error>

#include "base/log.h"
#include "trace/chrome_trace_dump.h"
#include "trace/debug_text.h"

namespace tuvel_core::trace {
namespace {

constexpr std::string_view kLogTarget = kSaveLogTarget;

// A buffered output file whose failed writes throw the system's error, so that the writer can
// report why the file could not be written.
class FileOutput : public std::streambuf {
 public:
  static std::expected<std::unique_ptr<FileOutput>, std::error_code> create(
      const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return std::unique_ptr<FileOutput>(new FileOutput(fd));
  }

  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;
  // Closing does not flush: bytes still in the buffer reach the file only through overflow() or
  // sync(), so the stream must be flushed before this runs.
  ~FileOutput() override { ::close(fd_); }

 protected:
  int_type overflow(int_type ch) override {
    write_buffer();
    // An eof argument asks only for the buffer to be emptied, with no character to store.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  int sync() override {
    write_buffer();
    return 0;
  }

 private:
  explicit FileOutput(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

  // One write may take fewer bytes than offered, so the loop goes on from where it stopped; a call
  // interrupted by a signal is repeated.
  void write_buffer() {
    const char* at = pbase();
    while (at < pptr()) {
      ssize_t n = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::system_category());
      at += n;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  int fd_;
  std::array<char, 64 * 1024> buffer_{};
};

}  // namespace

void save_trace_file(const Trace& trace, const std::filesystem::path& path) {
  LOG_INFO("Saving trace samples to: {}", debug_quoted(path.native()));
  // The copy is taken under the recorder's lock, but the sort and the file work run without it, so
  // recording is not held up by the disk.
  std::vector<Sample> samples = trace.samples_cloned_unsorted();
  std::sort(samples.begin(), samples.end());

  auto file = FileOutput::create(path);
  if (!file) {
    LOG_ERROR("error saving trace {}", os_error_debug(file.error()));
    return;
  }
  std::ostream out(file->get());
  if (auto written = chrome_trace_dump::serialize(samples, out); !written) {
    LOG_ERROR("error saving trace {}", written.error().debug());
  }
}

void save_trace_file(const std::filesystem::path& path) { save_trace_file(global(), path); }

}  // namespace tuvel_core::trace
