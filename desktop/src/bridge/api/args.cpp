/*
 * Finds a named argument in a JSON object body and wraps each failure in the command's
 * invalid-args text.
 */
#include "bridge/api/args.hpp"

namespace qb {

std::string ArgReader::error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

Result<const Json*> ArgReader::value(std::string_view key, bool optional) const {
  const Json* json = std::get_if<Json>(&body_);
  if (!json)
    return fail(error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload"));
  if (json->is_object()) {
    auto it = json->find(std::string(key));
    // A null counts as absent only for optional keys; a required key passes the null on to its
    // decoder.
    if (it != json->end() && !(optional && it->is_null())) return &*it;
  } else if (!json->is_null()) {
    return fail(error(key, invalid_type(*json, "a map")));
  }
  if (optional) return static_cast<const Json*>(nullptr);
  return fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
}

}  // namespace qb
