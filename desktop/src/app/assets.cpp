/*
 * Embedded assets are stored brotli-compressed and decompressed again on every lookup. fetch_asset
 * resolves a request path through a chain of candidate keys that ends at /index.html. For HTML it
 * swaps nonce placeholders for fresh random nonces and builds the Content-Security-Policy header
 * from the configured policy plus the table's script and style hashes, leaving any locked
 * directive untouched.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "support/content_type.hpp"
#include "support/random.hpp"
#include "support/text.hpp"

namespace qb {

// Keys always start with '/': "app.js" and "/app.js" both become "/app.js".
std::string asset_key(std::string_view path) {
  std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return utf8_lossy(key);
}

// Feeds the input in 4 KiB chunks and drains the output 4 KiB at a time for as long as the decoder
// reports NEEDS_MORE_OUTPUT.
Result<std::string> brotli_decompress(std::string_view compressed) {
  constexpr std::size_t kBuffer = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli: out of memory");
  std::string out;
  out.reserve(compressed.size());
  std::size_t offset = 0;
  uint8_t buffer[kBuffer];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Empty input gives a chunk of 0, the decoder still wants input, and the loop ends with
    // "truncated data".
    std::size_t chunk = std::min(kBuffer, compressed.size() - offset);
    const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data() + offset);
    std::size_t available_in = chunk;
    do {
      uint8_t* next_out = buffer;
      std::size_t available_out = kBuffer;
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), kBuffer - available_out);
      if (result == BROTLI_DECODER_RESULT_ERROR) return fail("brotli: corrupt data");
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The offset advances only by the bytes the decoder consumed, so any bytes it left in the
    // chunk are fed again on the next turn.
    offset += chunk - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the data is not what was stored.
      if (offset != compressed.size() || available_in != 0) return fail("brotli: trailing data");
      return out;
    }
    // All input is used up while the decoder still wants more.
    if (offset >= compressed.size()) return fail("brotli: truncated data");
  }
}

// A corrupt entry returns nullopt just as a missing one does, so fetch_asset moves on to its next
// candidate key.
std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  auto it = assets.find(key);
  if (it == assets.end()) return std::nullopt;
  auto bytes = brotli_decompress(it->second);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The global hashes come first, then the hashes for this one file.
std::vector<CspHash> EmbeddedAssetTable::hashes_for(std::string_view key) const {
  std::vector<CspHash> out = global_hashes;
  if (auto it = file_hashes.find(key); it != file_hashes.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

namespace {

using DirectiveMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A text policy is split on ';' and then on single spaces: "default-src 'self'; img-src *" gives
// [default-src: 'self'], [img-src: *].
DirectiveMap policy_directives(const ContentSecurityPolicy& policy) {
  if (const auto* map = std::get_if<DirectiveMap>(&policy)) return *map;
  DirectiveMap out;
  std::string_view text = std::get<std::string>(policy);
  while (true) {
    auto semicolon = text.find(';');
    std::string_view piece = trim_ascii_whitespace(text.substr(0, semicolon));
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
      auto space = piece.find(' ', start);
      parts.emplace_back(piece.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    std::string name = parts.front();
    parts.erase(parts.begin());
    out.emplace_back(std::move(name), std::move(parts));
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return out;
}

// A bool lock covers every directive or none; a list locks only the directives it names.
bool directive_locked(const CspModificationLock& lock, std::string_view directive) {
  if (const auto* all = std::get_if<bool>(&lock)) return *all;
  const auto& names = std::get<std::vector<std::string>>(lock);
  return std::find(names.begin(), names.end(), directive) != names.end();
}

// The returned reference lives inside the map and is valid only until the map next grows.
std::vector<std::string>& directive(DirectiveMap& map, const std::string& name) {
  for (auto& [key, sources] : map)
    if (key == name) return sources;
  map.emplace_back(name, std::vector<std::string>{});
  return map.back().second;
}

// Replaces every placeholder with a fresh nonce and adds the nonces and hashes to the directive.
void apply_nonces(std::string& html, DirectiveMap& map, const std::string& directive_name, std::string_view placeholder,
                  const std::vector<std::string>& hashes) {
  std::vector<std::string> nonces;
  // The search resumes after the inserted nonce, and each placeholder gets its own nonce: two
  // placeholders give two nonce sources.
  for (auto at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at)) {
    std::string nonce = std::to_string(random_u64());
    html.replace(at, placeholder.size(), nonce);
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  // With nothing to add, the directive is not created, so the rendered policy is left as
  // configured.
  if (nonces.empty() && hashes.empty()) return;
  auto& sources = directive(map, directive_name);
  // 'self' is added once so that the new sources do not shut out the page's own files.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
  for (const auto& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

std::string render_policy(const DirectiveMap& map) {
  std::string out;
  for (const auto& [name, sources] : map) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

}  // namespace

Result<ServedAsset> fetch_asset(std::string_view path, const EmbeddedAssetTable& table, const AppConfig& config) {
  // "/docs/" becomes "/docs" and then name "docs", which is tried as /docs, /docs.html,
  // /docs/index.html and finally /index.html.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  std::string name = decoded.empty() ? "index.html" : decoded.substr(1);

  std::optional<std::string> bytes;
  std::string found_key;
  for (const std::string& key :
       {asset_key(name), asset_key(name + ".html"), asset_key(name + "/index.html"), std::string("/index.html")}) {
    if ((bytes = table.get(key))) {
      found_key = key;
      break;
    }
  }
  if (!bytes) return fail("asset not found: " + name);

  ServedAsset served;
  // HTML is judged by the key that matched, so "docs" served from /docs.html is rewritten as HTML.
  bool html = found_key.size() > 4 && found_key.ends_with(".html");
  if (html) {
    std::string text = utf8_lossy(*bytes);
    // With no configured policy, the placeholders stay in the page and no CSP header is sent.
    if (config.security.csp) {
      DirectiveMap map = policy_directives(*config.security.csp);
      std::vector<std::string> script_hashes, style_hashes;
      for (const auto& hash : table.hashes_for(found_key))
        (hash.kind == CspHash::Kind::Script ? script_hashes : style_hashes).push_back(hash.source);
      const auto& lock = config.security.csp_modification_lock;
      if (!directive_locked(lock, "script-src"))
        apply_nonces(text, map, "script-src", "__BRIDGE_SCRIPT_NONCE__", script_hashes);
      if (!directive_locked(lock, "style-src"))
        apply_nonces(text, map, "style-src", "__BRIDGE_STYLE_NONCE__", style_hashes);
      served.csp = render_policy(map);
    }
    bytes = std::move(text);
  }
  // The type is judged from the bytes and the requested name, not from the key that matched.
  served.content_type = content_type_for(*bytes, name);
  served.body = std::move(*bytes);
  return served;
}

}  // namespace qb
