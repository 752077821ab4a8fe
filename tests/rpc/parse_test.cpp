/*
 * Checks the reading side of the protocol: lines become JSON objects, and objects are sorted into
 * requests and responses with their ids, results and errors. `MessageReader` pulls lines from an
 * `Input`, here one over a string, and reports a line it cannot use as a `ReadError`, after which
 * it can go on with the next line. The last two tests fix the JSON form of remote errors and the
 * texts of read errors.
 */
#include "rpc/parse.h"

#include <gtest/gtest.h>

#include "rpc/json.h"

namespace tuvel_rpc {
namespace {

class StringInput final : public Input {
 public:
  explicit StringInput(std::string text) : text_(std::move(text)) {}
  // Appends one line with its line feed and returns true; false means the end of input. A last
  // line without a feed is still delivered: for {"a":1} no feed is found, so `end` is the text
  // size, 7.
  std::expected<bool, std::string> read_line(std::string& line) override {
    if (at_ >= text_.size()) return false;
    size_t nl = text_.find('\n', at_);
    size_t end = nl == std::string::npos ? text_.size() : nl + 1;
    line.append(text_, at_, end - at_);
    at_ = end;
    return true;
  }
  // Moves to the end, so the next read reports the end of input.
  void cancel() override { at_ = text_.size(); }

 private:
  std::string text_;
  size_t at_ = 0;
};

TEST(MessageReader, ClassifiesLinesAndEndOfInput) {
  struct Case {
    std::string input;
    std::vector<std::string> results;  // "object", or the read error's debug kind
  };
  // A line must hold exactly one JSON value: two objects side by side, or trailing text, are a
  // JSON error, and so is an empty line. Valid JSON of another type is `NotObject`, and a byte
  // that is not UTF-8 counts as an I/O error. The trailing "Disconnect" shows that the reader went
  // on after the errors.
  const Case cases[] = {
      {"", {"Disconnect"}},
      {"\n", {"Json", "Disconnect"}},
      {"{\"a\":1}", {"object", "Disconnect"}},  // a last line without a line feed
      {" {\"a\":1} \r\n", {"object", "Disconnect"}},
      {"{\"a\":1}{\"b\":2}\n{\"a\":1} x\n", {"Json", "Json", "Disconnect"}},
      {"[1]\n5\n\"x\"\n", {"NotObject", "NotObject", "NotObject", "Disconnect"}},
      {"{\"a\":\"\xff\"}\n", {"Io", "Disconnect"}},
  };
  for (const auto& c : cases) {
    StringInput input(c.input);
    MessageReader reader;
    std::vector<std::string> got;
    for (size_t i = 0; i < c.results.size(); ++i) {
      auto next = reader.next(input);
      // Cuts the details off at the bracket. A form without one, such as "Disconnect", gives npos
      // and so stays whole.
      got.push_back(next ? "object" : next.error().debug().substr(0, next.error().debug().find('(')));
    }
    EXPECT_EQ(got, c.results) << ::testing::PrintToString(c.input);
  }
}

TEST(MessageReader, RepeatedKeysKeepTheLastValue) {
  auto object = MessageReader::parse(R"({"id":1,"id":7,"method":"m"})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->get_id(), 7u);
}

TEST(RpcObject, IdsAndResponses) {
  auto obj = [](std::string_view text) { return *MessageReader::parse(text); };
  EXPECT_EQ(obj(R"({"id":18446744073709551615,"method":"x"})").get_id(), UINT64_MAX);
  // An id must be a non-negative integer written without fraction or exponent, so 1e2 is refused
  // although its value is 100.
  for (auto text : {R"({"id":-1})", R"({"id":1.0})", R"({"id":1e2})", R"({"id":"1"})"}) {
    EXPECT_FALSE(obj(text).get_id().has_value()) << text;
  }
  // The missing `method` key makes a response, whatever the id looks like. A method that is null
  // is still present, so the next line is no response.
  EXPECT_TRUE(obj(R"({"id":"x"})").is_response());
  EXPECT_FALSE(obj(R"({"id":1,"method":null})").is_response());

  struct Case {
    const char* line;
    std::string expected;  // "result:<json>", "error:<debug>" or "fail:<text>"
  };
  // A null result counts as present. An error may be an object or an array in the order code,
  // message, data, and null data equals none. The code -32600 gives `InvalidRequest`, whose own
  // message is dropped; an error that does not fit the shape is kept whole as `Unknown`.
  const Case cases[] = {
      {R"({"id":3})", "fail:RPC response must contain exactly one of'error' or 'result' fields."},
      {R"({"id":3,"result":1,"error":2})", "fail:RPC response must contain exactly one of'error' or 'result' fields."},
      {R"({"id":"3","result":1})", "fail:Response requires 'id' field."},
      {R"({"id":3,"result":null})", "result:null"},
      {R"({"id":3,"error":5})", "error:Unknown(5)"},
      {R"({"id":3,"error":{"code":-32600,"message":"whatever"}})", "error:InvalidRequest(None)"},
      {R"({"id":3,"error":{"code":7,"message":"m","data":null}})", R"(error:Custom { code: 7, message: "m", data: None })"},
      {R"({"id":3,"error":[7,"m",{"k":1}]})", R"(error:Custom { code: 7, message: "m", data: Some({"k":1}) })"},
      {R"({"id":3,"error":{"code":"7","message":"m"}})", R"(error:Unknown({"code":"7","message":"m"}))"},
      {R"({"id":3,"error":{"code":7}})", R"(error:Unknown({"code":7}))"},
  };
  for (const auto& c : cases) {
    auto response = obj(c.line).into_response();
    // Two levels are unpacked: the outer one fails when the response is malformed, the inner one
    // holds either the result or the remote error.
    std::string got = !response ? "fail:" + response.error()
                      : *response ? "result:" + to_compact(**response)
                                  : "error:" + response->error().debug();
    EXPECT_EQ(got, c.expected) << c.line;
  }
}

TEST(RemoteError, WireForms) {
  const RemoteError with_data = RemoteError::invalid_request(std::optional<Value>(std::in_place, 5u));
  EXPECT_EQ(to_compact(with_data.to_json()),
            R"({"code":-32600,"data":5,"message":"Invalid request"})");
  // Without data the key is left out altogether, not written as null.
  EXPECT_EQ(to_compact(RemoteError::invalid_request().to_json()), R"({"code":-32600,"message":"Invalid request"})");
  EXPECT_EQ(to_compact(RemoteError::custom(-1, "no").to_json()), R"({"code":-1,"message":"no"})");
  EXPECT_EQ(to_compact(RemoteError::from_read_error("missing field `x`").to_json()),
            R"({"code":-32600,"data":"missing field `x`","message":"Invalid request"})");
}

TEST(ReadError, TextsAndDiagnosticForms) {
  EXPECT_EQ(ReadError::io("boom").text(), "I/O Error: boom");
  EXPECT_EQ(ReadError::json("bad").text(), "JSON Error: bad");
  EXPECT_EQ(ReadError::not_object().text(), "JSON message was not an object.");
  EXPECT_EQ(ReadError::unknown_request("x").text(), "Unknown request: x");
  EXPECT_EQ(ReadError::disconnect().text(), "Peer closed the connection.");
  EXPECT_EQ(ReadError::unknown_request("x").debug(), "UnknownRequest(x)");
  EXPECT_TRUE(ReadError::disconnect().is_disconnect());
  EXPECT_FALSE(ReadError::not_object().is_disconnect());
}

}  // namespace
}  // namespace tuvel_rpc
