#pragma once
// SHA-1, needed only for the handshake's accept key (not for anything security related).
#include <array>
#include <cstdint>
#include <string_view>

namespace qb::websocket {

std::array<std::uint8_t, 20> sha1(std::string_view data);

}  // namespace qb::websocket
