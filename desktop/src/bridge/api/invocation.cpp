/*
 * Turns a call argument into a Channel. It reads the keyed value, requires a string that contains
 * the channel marker followed by a u32 id, and binds the id to the calling window. The sink set on
 * the invocation is used when there is one; otherwise the application's channel sink is used.
 * Every rejection names the offending value through the reader's keyed error.
 */
#include "bridge/api/capability.hpp"
#include "support/text.hpp"

namespace qb {

Result<Channel> Invocation::channel(std::string_view key) const {
  auto reader = args();
  auto raw = reader.value(key, false);
  if (!raw) return fail(raw.error());
  const Json& value = **raw;
  auto refuse = [&](const std::string& shown) {
    return fail(reader.error(key, "invalid channel value `" + shown +
                                      "`, expected a string in the `__CHANNEL__:ID` format"));
  };
  // A non-string value is shown in the error as its JSON text. A string value is shown raw.
  if (!value.is_string()) return refuse(dump_json(value));
  const auto& text = value.get_ref<const std::string&>();
  static constexpr std::string_view marker = "__CHANNEL__:";
  // The marker is searched anywhere in the text, not only at its start. "x__CHANNEL__:5" yields id
  // 5. Everything after the marker must parse as a u32.
  auto at = text.find(marker);
  if (at == std::string::npos) return refuse(text);
  auto id = parse_u32(std::string_view(text).substr(at + marker.size()));
  if (!id) return refuse(text);
  return Channel(*id, window_label, channel_sink ? channel_sink : app->channel_sink());
}

}  // namespace qb
