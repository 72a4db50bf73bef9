/*
 * Wraps ordered-JSON parsing with a duplicate-key check and turns library exceptions into Result
 * failures. Output uses replacement for invalid UTF-8 so dumping never throws for it.
 */
#include "support/json.hpp"

#include <set>
#include <vector>

namespace qb {
namespace {

struct DuplicateKey {
  std::string key;
};

std::string strip_library_prefix(std::string what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // One key set per open object, so nesting keeps separate sets: {"a":{"a":1}} parses,
  // {"a":1,"a":2} fails.
  std::vector<std::set<std::string>> keys;
  auto callback = [&keys](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey{parsed.get<std::string>()};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateKey& dup) {
    return fail("duplicate field `" + dup.key + "`");
  } catch (const Json::exception& e) {
    return fail(strip_library_prefix(e.what()));
  }
}

// Indent -1 gives compact output on one line.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_quote(std::string_view text) { return dump_json(Json(std::string(text))); }

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string " + dump_json(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump_json(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump_json(value) + "`";
    case Json::value_t::boolean:
      // Booleans are spelled out directly rather than through dump_json.
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::null:
      return "null";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unsupported value";
  }
}

}  // namespace qb
