/*
 * Decodes a JSON value into a native type through a JsonDecoder specialisation chosen by the
 * target type. Each specialisation checks the JSON kind first and returns invalid_type on a
 * mismatch. An integer that is out of range returns invalid_value. Optional and vector decoders
 * call decode_json for their element type and pass that failure up unchanged, so nested errors
 * keep their element's wording.
 */
#pragma once
// Checked conversion of JSON values to native types, with reader-style error texts such as
// "invalid type: string \"x\", expected u32" or "invalid value: integer `-1`, expected u32".
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qb {

template <class T>
struct JsonDecoder;  // specialise with `static Result<T> decode(const Json&)`

template <class T>
Result<T> decode_json(const Json& value) {
  return JsonDecoder<T>::decode(value);
}

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Any integer type not listed above falls through to "u64". The name is used only in error texts.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "u64";
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct JsonDecoder<T> {
  static Result<T> decode(const Json& value) {
    constexpr auto name = integer_name<T>();
    // Unsigned JSON integers are checked against the top of T only. For u8, the value 300 is above
    // 255, so it becomes "invalid value: integer `300`, expected u8".
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(invalid_value(value, name));
      return static_cast<T>(v);
    }
    // A signed JSON integer that reaches this point is negative, or it was stored as signed. For
    // an unsigned T, -1 fails the `v < 0` test. For a signed T, both bounds are checked.
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return fail(invalid_value(value, name));
      } else {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return fail(invalid_value(value, name));
      }
      return static_cast<T>(v);
    }
    // Floats, strings and every other kind end here. For example, 1.5 for u32 gives "invalid type:
    // ..., expected u32" and is never truncated.
    return fail(invalid_type(value, name));
  }
};

template <>
struct JsonDecoder<double> {
  static Result<double> decode(const Json& value) {
    // Any JSON number is accepted, integers included, and is converted to double.
    if (!value.is_number()) return fail(invalid_type(value, "f64"));
    return value.get<double>();
  }
};

template <>
struct JsonDecoder<bool> {
  static Result<bool> decode(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
  }
};

template <>
struct JsonDecoder<std::string> {
  static Result<std::string> decode(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
  }
};

template <>
struct JsonDecoder<Json> {
  static Result<Json> decode(const Json& value) { return value; }
};

template <class T>
struct JsonDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& value) {
    // Only null maps to an empty optional. Any other value must decode as T, or the inner error is
    // returned.
    if (value.is_null()) return std::optional<T>();
    auto inner = decode_json<T>(value);
    if (!inner) return fail(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct JsonDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto decoded = decode_json<T>(item);
      // Decoding stops at the first bad element and returns its error. No index is added, and the
      // partial vector is discarded.
      if (!decoded) return fail(decoded.error());
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

}  // namespace qb
