#pragma once
// The local file protocol (`asset://localhost/<encoded path>`): serves files the asset scope
// admits, whole or by byte ranges.
#include <cstdint>
#include <string>

#include "platform/platform.hpp"
#include "scopes/path_scope.hpp"

namespace qb {

// Longest piece of a file one range answer carries; media elements ask again for the rest.
inline constexpr std::uint64_t kMaxRangeLength = 1000 * 1024;
// Bounds of a multi-range answer (see serve_local_file): more parts, or more bytes in all
// than the file holds, are refused with 416.
inline constexpr std::size_t kMaxMultipartRanges = 200;

// Answers one request. Pure and thread-safe: it touches only `scope` (through permits) and the
// file named by the request, so it may run on any worker thread.
platform::SchemeResponse serve_local_file(const platform::SchemeRequest& request, const PathScope& scope,
                                          const std::string& window_origin);

}  // namespace qb
