/*
 * Converts websocket messages to the JSON the page receives, and decodes the page's JSON into
 * options, close details and messages. to_json visits the variant and wraps each alternative as an
 * object with type and data, with byte payloads as arrays of numbers. Each JsonDecoder
 * specialisation first refuses non-objects and repeated keys. It then reads its fields through
 * decode_json and the local helpers, returning the first error text found.
 */
#include "capabilities/websocket/socket_message.hpp"

#include <set>
#include <vector>

namespace qb::websocket {
namespace {

// The loop variable is unsigned char, so the byte 0xFF gives 255 rather than a negative number.
// Reserving first avoids regrowth on large payloads.
Json bytes_to_json(const std::string& bytes) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(bytes.size());
  for (unsigned char byte : bytes) array.push_back(static_cast<unsigned>(byte));
  return array;
}

}  // namespace

namespace {

// Built member by member: an initializer list would copy a large byte array once more.
Json tagged(const char* type, Json data) {
  Json out = Json::object();
  out["type"] = type;
  out["data"] = std::move(data);
  return out;
}

}  // namespace

Json to_json(const SocketMessage& message) {
  struct Visitor {
    Json operator()(const TextMessage& m) const { return tagged("Text", m.text); }
    Json operator()(const BinaryMessage& m) const { return tagged("Binary", bytes_to_json(m.bytes)); }
    Json operator()(const PingMessage& m) const { return tagged("Ping", bytes_to_json(m.bytes)); }
    Json operator()(const PongMessage& m) const { return tagged("Pong", bytes_to_json(m.bytes)); }
    Json operator()(const CloseMessage& m) const {
      // A Close without info carries null data, which the decoder reads back as a Close without
      // info.
      return tagged("Close", m.info ? Json{{"code", m.info->code}, {"reason", m.info->reason}} : Json());
    }
  };
  return std::visit(Visitor{}, message);
}

}  // namespace qb::websocket

namespace qb {
namespace {

using namespace qb::websocket;

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// Objects parsed from page text cannot repeat a key, but a value built elsewhere might.
Result<void> refuse_duplicate_keys(const Json& object) {
  std::set<std::string_view> seen;
  for (const auto& [key, value] : object.items()) {
    (void)value;
    // The error names the first key that appears a second time.
    if (!seen.insert(key).second) return fail("duplicate field `" + key + "`");
  }
  return ok();
}

// A size limit: a non-negative integer, or null for none.
Result<std::optional<std::uint64_t>> decode_limit(const Json& value) {
  // Unsigned numbers pass as they are. Signed ones must be non-negative, so -1 gives the invalid
  // value text. Floats, strings and other kinds give the invalid type text.
  if (value.is_null()) return std::optional<std::uint64_t>();
  if (value.is_number_unsigned()) return std::optional<std::uint64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return fail(invalid_value(value, "usize"));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  return fail(invalid_type(value, "usize"));
}

Result<std::string> decode_bytes(const Json& value) {
  // Each array element must decode as a uint8_t. The bytes are then packed into a std::string, one
  // char each.
  auto bytes = decode_json<std::vector<std::uint8_t>>(value);
  if (!bytes) return fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<SocketOptions> JsonDecoder<SocketOptions>::decode(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct SocketOptions"));
  if (auto unique = refuse_duplicate_keys(value); !unique) return fail(unique.error());
  SocketOptions options;  // limits left out are unlimited once an object is given
  struct Limit {
    const char* key;
    std::optional<std::uint64_t> SocketOptions::*field;
  };
  // A listed key may be absent or null, both unlimited. E.g. {"maxFrameSize": 1024,
  // "acceptUnmaskedFrames": false} limits only frames.
  for (const Limit& limit : {Limit{"maxSendQueue", &SocketOptions::max_send_queue},
                             Limit{"maxMessageSize", &SocketOptions::max_message_size},
                             Limit{"maxFrameSize", &SocketOptions::max_frame_size}}) {
    auto it = value.find(limit.key);
    if (it == value.end()) continue;
    auto decoded = decode_limit(*it);
    if (!decoded) return fail(decoded.error());
    options.*limit.field = *decoded;
  }
  auto unmasked = value.find("acceptUnmaskedFrames");
  // Unlike the limits, acceptUnmaskedFrames must be present, even though the field has a default.
  if (unmasked == value.end()) return fail(missing_field("acceptUnmaskedFrames"));
  auto flag = decode_json<bool>(*unmasked);
  if (!flag) return fail(flag.error());
  options.accept_unmasked_frames = *flag;
  return options;
}

Result<SocketCloseInfo> JsonDecoder<SocketCloseInfo>::decode(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct SocketCloseInfo"));
  if (auto unique = refuse_duplicate_keys(value); !unique) return fail(unique.error());
  // Both keys are looked up before either is decoded, so a missing reason is reported even when
  // the code is malformed.
  auto code = value.find("code");
  if (code == value.end()) return fail(missing_field("code"));
  auto reason = value.find("reason");
  if (reason == value.end()) return fail(missing_field("reason"));
  // Any code that decodes is kept; is_allowed_close_code is not applied here.
  auto number = decode_json<std::uint16_t>(*code);
  if (!number) return fail(number.error());
  auto text = decode_json<std::string>(*reason);
  if (!text) return fail(text.error());
  return SocketCloseInfo{*number, std::move(*text)};
}

Result<SocketMessage> JsonDecoder<SocketMessage>::decode(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "adjacently tagged enum SocketMessage"));
  if (auto unique = refuse_duplicate_keys(value); !unique) return fail(unique.error());
  auto type = value.find("type");
  if (type == value.end()) return fail(missing_field("type"));
  // A non-string tag is a type error. A string naming no variant gets the unknown variant text
  // below.
  if (!type->is_string()) return fail(invalid_type(*type, "variant identifier"));
  const auto& tag = type->get_ref<const std::string&>();
  auto data = value.find("data");
  bool has_data = data != value.end();

  // Close comes first because its data is optional: absent or null data gives a Close with no
  // info.
  if (tag == "Close") {
    if (!has_data || data->is_null()) return SocketMessage(CloseMessage{});
    auto info = decode_json<SocketCloseInfo>(*data);
    if (!info) return fail(info.error());
    return SocketMessage(CloseMessage{std::move(*info)});
  }
  if (tag != "Text" && tag != "Binary" && tag != "Ping" && tag != "Pong")
    return fail("unknown variant `" + tag + "`, expected one of `Text`, `Binary`, `Ping`, `Pong`, `Close`");
  // The tag is checked before the data, so an unknown tag is reported even when data is also
  // missing.
  if (!has_data) return fail(missing_field("data"));
  if (tag == "Text") {
    auto text = decode_json<std::string>(*data);
    if (!text) return fail(text.error());
    return SocketMessage(TextMessage{std::move(*text)});
  }
  // Binary, Ping and Pong share the byte decoding and differ only in the wrapper.
  auto bytes = decode_bytes(*data);
  if (!bytes) return fail(bytes.error());
  if (tag == "Binary") return SocketMessage(BinaryMessage{std::move(*bytes)});
  if (tag == "Ping") return SocketMessage(PingMessage{std::move(*bytes)});
  return SocketMessage(PongMessage{std::move(*bytes)});
}

}  // namespace qb
