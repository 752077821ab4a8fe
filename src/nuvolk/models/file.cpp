/*
 * Reads an image record from JSON, filling in defaults for missing fields, and writes it back with
 * its keys in the same order. One field table serves both readers: deserialize uses it directly,
 * from_reply a variant that differs in how it treats arrays.
 */
#include "nuvolk/models/file.h"

#include "base/json/engine.h"
#include "base/text/debug_form.h"

namespace tuvel_nuvolk::models {
namespace {

// A text field whose absence gives a fixed text.
constexpr auto text_or(std::string_view key, std::string File::*member, const char* fallback) {
  // The default stays a const char*, which a constexpr table can hold, so the pointer must stay
  // valid as long as the table; the string literals in the header do.
  return json::Field<File, std::string, json::TextReader, json::Presence::Defaulted, const char*>{
      key, member, json::text, fallback};
}

// The defaults cover absence, not bad content: a missing width gives 480, "640" gives 640, and a
// text that is no number gives 1.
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
  // Derived from the table above, so a field changed there changes for both readers.
  static constexpr auto kReplyReader = kFileReader.with_reply_array_form();
  return kReplyReader.read(std::move(value));
}

json::Value File::to_json() const {
  json::Object out;
  out.emplace_back("farm", farm);
  out.emplace_back("bucket", bucket);
  out.emplace_back("key", key);
  // The key differs from the member name and must match the reader's "type", or a written file
  // would read back with the default type.
  out.emplace_back("type", file_type);
  out.emplace_back("file_length", file_length ? json::Value(*file_length) : json::Value());
  out.emplace_back("width", width);
  out.emplace_back("height", height);
  out.emplace_back("frames", frames);
  out.emplace_back("theme", theme ? json::Value(*theme) : json::Value());
  return json::Value(std::move(out));
}

std::string File::debug() const {
  return tuvel_base::DebugForm("File")
      .field("farm", farm)
      .field("bucket", bucket)
      .field("key", key)
      .field("file_type", file_type)
      .field("file_length", file_length)
      .field("width", width)
      .field("height", height)
      .field("frames", frames)
      .field("theme", theme)
      .finish();
}

}  // namespace tuvel_nuvolk::models
