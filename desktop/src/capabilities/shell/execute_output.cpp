/*
 * Turns child events into page events {"event", "payload"} according to an OutputMode picked once
 * per child from the "encoding" option. An output line becomes a byte array (raw), UTF-8 decoded
 * from a named encoding, or the bytes themselves after a UTF-8 check. A line that fails that check
 * becomes an "Error" event; errors and termination have fixed shapes.
 */
#include "capabilities/shell/execute_output.hpp"

#include <cstdint>

#include "capabilities/shell/execute_errors.hpp"

namespace qb {
namespace {

// A UTF-8 failure is reported through `invalid` and `error` rather than the result, because null
// is returned in that case and page_event must tell it apart.
Json line_payload(const std::string& bytes, const OutputMode& mode, bool& invalid, std::string& error) {
  if (std::holds_alternative<output_mode::Raw>(mode)) {
    Json array = Json::array();
    // Going through unsigned char keeps every value in 0..255, where a plain char could be
    // negative.
    for (unsigned char byte : bytes) array.push_back(static_cast<unsigned>(byte));
    return array;
  }
  // A named encoding never fails here, because malformed sequences are replaced by U+FFFD.
  if (const auto* named = std::get_if<output_mode::Named>(&mode)) return decode_line(named->encoding, bytes);
  if (auto bad = utf8_error(bytes)) {
    invalid = true;
    error = std::move(*bad);
    return nullptr;
  }
  return bytes;
}

Json event_json(std::string_view name, Json payload) {
  Json event = Json::object();
  event["event"] = name;
  event["payload"] = std::move(payload);
  return event;
}

Json optional_int(const std::optional<int>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Result<OutputMode> choose_output_mode(const std::optional<std::string>& encoding) {
  if (!encoding) return output_mode::StrictUtf8{};
  // "raw" is compared exactly, before the lookup. "RAW" is passed on to find_encoding, where raw
  // is no label, and fails as unknown.
  if (*encoding == "raw") return output_mode::Raw{};
  if (auto found = find_encoding(*encoding)) return output_mode::Named{*found};
  return fail(shell_error_text(shell_error::EncodingRefused{*encoding}));
}

std::optional<std::string> utf8_error(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const std::size_t start = i;
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    auto invalid = [&](int length) {
      return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(start);
    };
    auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(start); };
    auto continuation = [](std::uint8_t byte) { return (byte & 0xC0) == 0x80; };
    // Lead bytes C2..DF start a 2-byte sequence, E0..EF a 3-byte one and F0..F4 a 4-byte one.
    // Bytes 80..C1 and F5..FF are rejected as a 1-byte invalid sequence.
    int width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3 : first >= 0xF0 && first <= 0xF4 ? 4 : 0;
    if (width == 0) return invalid(1);
    // The end is checked before the second byte, so a lone E2 at the end is reported as
    // incomplete, not invalid.
    if (i + 1 >= size) return incomplete();
    const std::uint8_t second = bytes[i + 1];
    bool second_ok;
    // These four lead bytes narrow the second byte to exclude overlong forms (E0, F0), UTF-16
    // surrogates (ED) and code points above U+10FFFF (F4).
    switch (first) {
      case 0xE0: second_ok = second >= 0xA0 && second <= 0xBF; break;
      case 0xED: second_ok = second >= 0x80 && second <= 0x9F; break;
      case 0xF0: second_ok = second >= 0x90 && second <= 0xBF; break;
      case 0xF4: second_ok = second >= 0x80 && second <= 0x8F; break;
      default: second_ok = continuation(second);
    }
    if (!second_ok) return invalid(1);
    for (int k = 2; k < width; ++k) {
      if (i + k >= size) return incomplete();
      // N counts the bytes that were valid so far. In "ab" E2 82 41, the 41 fails at k=2, giving
      // "invalid utf-8 sequence of 2 bytes from index 2".
      if (!continuation(bytes[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

Json page_event(const ChildEvent& event, const OutputMode& mode) {
  return std::visit(
      [&](const auto& e) -> Json {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, child_event::Stdout> || std::is_same_v<E, child_event::Stderr>) {
          bool invalid = false;
          std::string error;
          Json payload = line_payload(e.bytes, mode, invalid, error);
          // The undecodable line is dropped, and the page gets only the error text as an Error
          // event.
          if (invalid) return event_json("Error", error);
          return event_json(std::is_same_v<E, child_event::Stdout> ? "Stdout" : "Stderr", std::move(payload));
        } else if constexpr (std::is_same_v<E, child_event::Error>) {
          return event_json("Error", e.text);
        } else {
          Json payload = Json::object();
          payload["code"] = optional_int(e.code);
          payload["signal"] = optional_int(e.signal);
          return event_json("Terminated", std::move(payload));
        }
      },
      event);
}

}  // namespace qb
