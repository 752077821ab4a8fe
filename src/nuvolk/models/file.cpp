#include "nuvolk/models/file.h"

namespace tuvel_nuvolk::models {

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

}  // namespace tuvel_nuvolk::models
