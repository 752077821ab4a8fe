#include "nuvolk/models/file.h"

#include "base/json/engine.h"
#include "base/text/debug_quoted.h"

namespace tuvel_nuvolk::models {
namespace {

// A text field whose absence gives a fixed text.
constexpr auto text_or(std::string_view key, std::string File::*member, const char* fallback) {
  return json::Field<File, std::string, json::TextReader, json::Presence::Defaulted, const char*>{
      key, member, json::text, fallback};
}

constexpr auto kFileReader =
    json::record<File>(
        "struct File", text_or("farm", &File::farm, kDefaultFarm),
        text_or("bucket", &File::bucket, kDefaultBucket),
        json::field("key", &File::key, json::text),
        text_or("type", &File::file_type, kDefaultFileType),
        json::defaulted_field("file_length", &File::file_length, json::nullable(json::i32)),
        json::defaulted_field("width", &File::width, i32_or_text, kDefaultSize),
        json::defaulted_field("height", &File::height, i32_or_text, kDefaultSize),
        json::defaulted_field("frames", &File::frames, i32_or_text, kDefaultFrames),
        json::defaulted_field("theme", &File::theme, json::nullable(json::text)))
        .with_array_form();

}  // namespace

json::Result<File> File::deserialize(json::Value&& value) {
  return kFileReader.read(std::move(value));
}

json::Result<File> File::from_reply(json::Value&& value) {
  static constexpr auto kReplyReader = kFileReader.with_reply_array_form();
  return kReplyReader.read(std::move(value));
}

json::Value File::to_json() const {
  json::Object out;
  out.emplace_back("farm", farm);
  out.emplace_back("bucket", bucket);
  out.emplace_back("key", key);
  out.emplace_back("type", file_type);
  out.emplace_back("file_length", file_length ? json::Value(*file_length) : json::Value());
  out.emplace_back("width", width);
  out.emplace_back("height", height);
  out.emplace_back("frames", frames);
  out.emplace_back("theme", theme ? json::Value(*theme) : json::Value());
  return json::Value(std::move(out));
}

std::string File::debug() const {
  using tuvel_base::debug_quoted;
  auto opt = [](const auto& v, auto show) { return v ? "Some(" + show(*v) + ")" : std::string("None"); };
  auto q = [](const std::string& t) { return debug_quoted(t); };
  auto n = [](std::int32_t i) { return std::to_string(i); };
  return "File { farm: " + q(farm) + ", bucket: " + q(bucket) + ", key: " + q(key) +
         ", file_type: " + q(file_type) + ", file_length: " + opt(file_length, n) +
         ", width: " + n(width) + ", height: " + n(height) + ", frames: " + n(frames) +
         ", theme: " + opt(theme, q) + " }";
}

}  // namespace tuvel_nuvolk::models
