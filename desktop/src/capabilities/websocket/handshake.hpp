#pragma once
// The client side of the opening handshake: the upgrade request and the checks on the answer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "capabilities/websocket/socket_url.hpp"
#include "support/result.hpp"

namespace qb::websocket {

// Larger answers are refused so a server cannot grow the header buffer without bound.
inline constexpr std::size_t kMaxHandshakeResponse = 64 * 1024;
inline constexpr std::size_t kMaxResponseHeaders = 124;

// Base64 of the SHA-1 of the key and the protocol's fixed GUID.
std::string accept_key_for(std::string_view client_key);

// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
std::string random_client_key();

std::string build_upgrade_request(const SocketUrl& url, std::string_view client_key);

// Reads the response head at the start of `bytes`. Returns the number of bytes it took (the
// rest belongs to the frames that follow), nullopt while the head is incomplete, or the page
// text of the failure: a refused status, a malformed head or a failed check.
Result<std::optional<std::size_t>> check_upgrade_response(std::string_view bytes, std::string_view client_key);

// "404 Not Found": the number and the registered reason phrase, or "<unknown status code>".
std::string status_text(unsigned code);

std::string base64_encode(std::string_view bytes);

}  // namespace qb::websocket
