#pragma once
// Web assets compiled into the executable (brotli-compressed) and the rules that serve them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "support/result.hpp"

namespace qb {

// A content-security-policy source such as 'sha256-...', for scripts or styles.
struct CspHash {
  enum class Kind { Script, Style } kind;
  std::string source;
};

struct EmbeddedAssetTable {
  std::map<std::string, std::string_view, std::less<>> assets;  // key -> compressed bytes
  std::vector<CspHash> global_hashes;
  std::map<std::string, std::vector<CspHash>, std::less<>> file_hashes;

  // Decompressed bytes of the asset, or nothing (also for corrupt data).
  std::optional<std::string> get(std::string_view key) const;
  std::vector<CspHash> hashes_for(std::string_view key) const;
};

// The table of the web assets compiled into this executable.
const EmbeddedAssetTable& embedded_asset_table();

// A path as an asset key: unchanged when it starts with "/", else "/" + path.
std::string asset_key(std::string_view path);

// Brotli-decompresses with 4096-byte buffers; fails on corrupt, truncated or trailing data.
Result<std::string> brotli_decompress(std::string_view compressed);

struct ServedAsset {
  std::string body;
  std::string content_type;
  std::optional<std::string> csp;
};

// Fetches the asset for a request path with the index fallbacks, the content-type rule and,
// when a policy is configured, the policy header with fresh nonces.
Result<ServedAsset> fetch_asset(std::string_view path, const EmbeddedAssetTable& table, const AppConfig& config);

}  // namespace qb
