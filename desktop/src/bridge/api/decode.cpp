/*
 * Builds the decoders' error texts from three parts: the kind of failure, a description of the
 * value, and the expected type name.
 */
#include "bridge/api/decode.hpp"

namespace qb {

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_json(value) + ", expected " + std::string(expected);
}

}  // namespace qb
