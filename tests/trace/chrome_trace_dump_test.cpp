/*
 * Checks the exact text that serialize() writes for lists of samples, its escaping, its result
 * when the output fails, and the debug form of its errors. The samples are built by hand with
 * fixed times and ids, so whole output strings can be compared. A stream buffer with limited room
 * plays the failing output and shows how much was written before the error.
 */
#include "trace/chrome_trace_dump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

namespace tuvel_core::trace::chrome_trace_dump {
namespace {

Sample send_begin() {
  Sample s;
  s.name = StaticText("send");
  s.categories = kRpcCategories;
  s.timestamp_us = 512;
  s.event_type = SampleEventType::DurationBegin;
  s.pid = 36;
  s.tid = 48;
  // Args that are present but empty still write "args":{}. Leaving them unset, as the bare sample
  // further down does, drops the key.
  s.args = SampleArgs{};
  return s;
}

std::string dump(const std::vector<Sample>& samples) {
  std::ostringstream out;
  EXPECT_TRUE(serialize(samples, out));
  return out.str();
}

TEST(ChromeTraceDump, WritesEntriesCompactlyWithKeysInFormatOrder) {
  EXPECT_EQ(dump({}), "[]");

  Sample end = send_begin();
  end.timestamp_us = 530;
  end.event_type = SampleEventType::DurationEnd;
  EXPECT_EQ(dump({send_begin(), end}),
            R"([{"name":"send","cat":"rpc","ts":512,"ph":"B","pid":36,"tid":48,"args":{}},)"
            R"({"name":"send","cat":"rpc","ts":530,"ph":"E","pid":36,"tid":48,"args":{}}])");

  // Every optional key present; owned texts; the extremes of the number types.
  Sample full;
  full.name = StaticOrOwned(std::string("complete"));
  full.categories = CategoriesT(std::vector<std::string>{"a", "b"});
  // The largest 64-bit value, 2^64 - 1, which a detour through a double or a signed number would
  // change.
  full.timestamp_us = 18446744073709551615u;
  full.event_type = SampleEventType::CompleteDuration;
  full.duration_us = 3;
  full.pid = 1;
  full.tid = 2;
  full.thread_name = "not written";
  full.args = SampleArgs{.payload = "p", .metadata_name = "n", .metadata_sort_index = -2147483648};
  EXPECT_EQ(dump({full}),
            R"([{"name":"complete","cat":"a,b","ts":18446744073709551615,"ph":"X","dur":3,)"
            R"("pid":1,"tid":2,"args":{"vorn_payload":"p","name":"n","sort_index":-2147483648}}])");

  // In the expected text the 5 is the timestamp and the 2 the thread id. The process id is set
  // afterwards to a fixed 1.
  Sample thread_entry = Sample::new_metadata(5, metadata::ThreadName{"main"}, 2);
  thread_entry.pid = 1;
  Sample bare;  // no categories, no args
  // The fields left alone show their defaults in the text: phase "i", and 0 for the timestamp and
  // both ids.
  bare.name = StaticText("i");
  EXPECT_EQ(dump({thread_entry, bare}),
            R"([{"name":"thread_name","ts":5,"ph":"M","pid":1,"tid":2,"args":{"name":"main"}},)"
            R"({"name":"i","ts":0,"ph":"i","pid":0,"tid":0}])");
}

TEST(ChromeTraceDump, EscapesTextsAsJsonRequires) {
  Sample s = send_begin();
  s.args->payload = "q\"\\/\n\t\x01\x1f é 中";
  std::string text = dump({s});
  EXPECT_NE(text.find(R"("vorn_payload":"q\"\\/\n\t\u0001\u001f é 中")"), std::string::npos)
      << text;
}

// Takes `room` characters, then refuses.
class ShortSink : public std::streambuf {
 public:
  explicit ShortSink(std::size_t room) : room_(room) {}
  std::string taken;

 protected:
  // No put area is ever set, so each character arrives here and `room` is exact to the character.
  // Returning eof is what makes the stream report a failed write.
  int_type overflow(int_type ch) override {
    if (taken.size() >= room_ || traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::eof();
    }
    taken += traits_type::to_char_type(ch);
    return ch;
  }

 private:
  std::size_t room_;
};

TEST(ChromeTraceDump, AFailedWriteIsAJsonErrorAndKeepsWhatWasWritten) {
  // Ten characters are just [{"name":" so the sink refuses at the first letter of "send".
  ShortSink sink(10);
  std::ostream out(&sink);
  auto written = serialize({send_begin()}, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), Error::Kind::Json);
  EXPECT_EQ(sink.taken, R"([{"name":")");
  EXPECT_EQ(out.exceptions(), std::ios::goodbit);  // the caller's stream settings are back
}

TEST(ChromeTraceDumpError, DebugFormNamesTheKindAndTheWrappedValue) {
  // Codes and messages are the system's own, 2 and 28 on Linux. A system error wrapped as a JSON
  // error shows both layers, Json around Io.
  EXPECT_EQ(Error::io(std::error_code(ENOENT, std::system_category())).debug(),
            R"(Io(Os { code: 2, message: "No such file or directory" }))");
  EXPECT_EQ(Error::json(std::error_code(ENOSPC, std::system_category())).debug(),
            R"(Json(Io(Os { code: 28, message: "No space left on device" })))");
  EXPECT_EQ(Error::decoding_format("bad \"ph\"").debug(), R"(DecodingFormat("bad \"ph\""))");
}

// The separator goes between items only, so a single item shows none and an empty list gives an
// empty text.
TEST(CategoriesT, JoinsInListOrder) {
  EXPECT_EQ(kRpcCategories.join(","), "rpc");
  EXPECT_EQ(CategoriesT(std::vector<std::string>{"a", "b", "c"}).join(", "), "a, b, c");
  EXPECT_EQ(CategoriesT(std::vector<std::string>{}).join(","), "");
}

}  // namespace
}  // namespace tuvel_core::trace::chrome_trace_dump
