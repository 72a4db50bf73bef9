#pragma once
// How a child's events look to the page.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "capabilities/shell/child_event.hpp"
#include "capabilities/shell/encoding.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qb {

namespace output_mode {
// Lines must be valid UTF-8; an invalid line becomes an "Error" event.
struct StrictUtf8 {};
// Lines as arrays of byte values.
struct Raw {};
// Lines decoded from a named encoding, malformed sequences replaced.
struct Named {
  TextEncoding encoding;
};
}  // namespace output_mode

using OutputMode = std::variant<output_mode::StrictUtf8, output_mode::Raw, output_mode::Named>;

// From the "encoding" option: absent or null is strict UTF-8, exactly "raw" is raw bytes, any
// other text must be a label of a known encoding ("unknown encoding <label>" otherwise).
Result<OutputMode> choose_output_mode(const std::optional<std::string>& encoding);

// Empty when `bytes` is valid UTF-8; otherwise "invalid utf-8 sequence of N bytes from index I"
// or, when the text ends inside a sequence, "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes);

// The page event {"event": ..., "payload": ...} for one child event.
Json page_event(const ChildEvent& event, const OutputMode& mode);

}  // namespace qb
