#pragma once

// The reading engine: every message, stored record and reply is read by a descriptor declared
// beside its type. A descriptor is a reader (reader.h): `descriptor.read(Value&&)` takes the value
// over and gives the typed value or one line of error text.
//
// A record, its fields in declared order (a field's position). The descriptor stands in the
// type's source file, never in a header: the header declares `static Result<T>
// deserialize(Value&&)`, and other records nest it with `nested<T>`, so each descriptor is
// compiled once, in one unit:
//
//   // point.h
//   struct Point {
//     std::uint64_t x = 0;
//     std::uint64_t y = 0;
//     static json::Result<Point> deserialize(json::Value&& value);
//   };
//   // point.cpp
//   constexpr auto kPointReader = json::record<Point>("struct Point",
//       json::field("x", &Point::x, json::usize),
//       json::field("y", &Point::y, json::usize)).with_array_form();
//   json::Result<Point> Point::deserialize(json::Value&& v) { return kPointReader.read(std::move(v)); }
//
// Presence: `field` (required: absent is "missing field `x`"), `optional_field` (absent or null
// give no value; the member is a std::optional), `defaulted_field` (absent gives M{} or the given
// default), `rest_field` (the unknown pairs as one object). Type words: usize, u64, u32, u16, u8,
// i64, i32, i16 (integers), f32, f64, text, path_text, boolean, any, id, opt_id, id_list,
// list_of(reader), text_list, nullable(reader) ("optional <type word>"), nested<T>
// (T::deserialize), reader<&function>, and every record or union.
//
// A tagged union (tagged.h): the kinds in declared order, each a wire name.
//
//   struct LoadEvent {
//     struct More {};
//     struct Before { std::int64_t offset; };  // kinds are value-initialised by the readers
//     std::variant<More, Before> value;
//     static json::Result<LoadEvent> deserialize(json::Object&& members);
//   };
//   constexpr auto kLoadEventGroup = json::method_group<LoadEvent>("LoadEvent",   // load_event.cpp
//       json::unit<LoadEvent::More>("more"),
//       json::kind<LoadEvent::Before>("before",
//           json::field("offset", &LoadEvent::Before::offset, json::id)));
//
// gives "struct variant LoadEvent::Before" and "unit variant LoadEvent::More" in its errors. The
// kinds of an internally tagged union (records tagged "type") also take the array form; the
// params of a method group are objects only. A group joins the front-end envelope in
// core/rpc/event.cpp.
//
// The rules every descriptor follows:
//   - a record reads an object (and an array when its form allows), anything else fails with the
//     invalid-type error and its expecting text;
//   - pairs are taken in the object's order (for a front-end line: ascending key order, parse.h):
//     a key that names no field is dropped unread, a field met twice fails with the
//     duplicate-field error before its value is read, a value's error ends the read unchanged;
//   - after the last pair, the first absent required field in position order fails;
//   - the array form reads elements by position: too few fail with "invalid length <position>,
//     expected <text> with N elements" (a defaulted field takes its default instead; an optional
//     one does not), too many (after all N were read) with "invalid length <length>, expected N
//     elements in sequence" (a service reply's records, `.with_reply_array_form()`: "expected
//     fewer elements in array");
//   - the first error ends the read; nothing partial is returned; no reader adds a key or a path
//     to an error it passes on.
//
// Keys are text only: the values parse.h produces have no byte-string or integer keys.

#include "base/json/error.h"   // IWYU pragma: export
#include "base/json/reader.h"  // IWYU pragma: export
#include "base/json/record.h"  // IWYU pragma: export
#include "base/json/tagged.h"  // IWYU pragma: export
#include "base/json/value.h"   // IWYU pragma: export
