#pragma once
// Reads a command's named arguments from its body. Every failure is the full page-facing text
// "invalid args `<key>` for command `<command>`: <reason>".
#include <optional>
#include <string>
#include <string_view>

#include "bridge/api/command.hpp"
#include "bridge/api/decode.hpp"

namespace qb {

class ArgReader {
 public:
  ArgReader(const CommandBody& body, std::string command) : body_(body), command_(std::move(command)) {}

  // The raw value under `key`; nullptr when the key is absent (or null) and `optional` is set.
  Result<const Json*> value(std::string_view key, bool optional) const;

  // A required argument; JSON null is accepted only where T accepts it (std::optional, Json).
  template <class T>
  Result<T> required(std::string_view key) const {
    auto raw = value(key, false);
    if (!raw) return fail(raw.error());
    return with_key(key, decode_json<T>(**raw));
  }

  // An optional argument: absent or null gives an empty optional.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto raw = value(key, true);
    if (!raw) return fail(raw.error());
    if (*raw == nullptr) return std::optional<T>();
    auto decoded = with_key(key, decode_json<T>(**raw));
    if (!decoded) return fail(decoded.error());
    return std::optional<T>(std::move(*decoded));
  }

  // Wraps a reason in the invalid-args text for `key`.
  std::string error(std::string_view key, std::string_view reason) const;

  template <class T>
  Result<T> with_key(std::string_view key, Result<T> decoded) const {
    if (!decoded) return fail(error(key, decoded.error()));
    return decoded;
  }

  const std::string& command() const { return command_; }
  const CommandBody& body() const { return body_; }

 private:
  const CommandBody& body_;
  std::string command_;
};

}  // namespace qb
