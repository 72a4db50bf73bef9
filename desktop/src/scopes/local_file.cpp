/*
 * Serves files for the local file protocol. The URI is cut down to a decoded path, which gets 403
 * when it has a ".." component or the PathScope will not admit it; otherwise the admitted path is
 * opened. The file's length comes from seeking to its end, and its first bytes are sniffed for a
 * content type. It is then answered whole (200), as one range or a multipart/byteranges body
 * (206), or refused (416), and other failures become 400 with the error text.
 */
#include "scopes/local_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>
#include <system_error>
#include <vector>

#include "scopes/byte_ranges.hpp"
#include "support/content_type.hpp"
#include "support/os_error.hpp"
#include "support/random.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace qb {
namespace {

using platform::SchemeRequest;
using platform::SchemeResponse;

// Bytes read from the start for content-type sniffing; a file no longer than this is served from
// that same read.
constexpr std::uint64_t kSniffWindow = 8192;

// The URI's path (authority, query and fragment cut off), percent-decoded, as UTF-8 text.
std::string request_path(std::string_view uri) {
  std::size_t colon = uri.find(':');
  std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    std::size_t slash = rest.find_first_of("/?#", 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return utf8_lossy(percent_decode(rest));
}

// Splits on "/" and compares each piece whole, so "/a/../b" and ".." are caught but "a..b" and
// "..." are not.
bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Fills exactly `count` bytes with pread at explicit offsets, retrying after EINTR and continuing
// after short reads; the file position is never used.
Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
  std::string buffer(count, '\0');
  std::uint64_t filled = 0;
  while (filled < count) {
    ssize_t n = ::pread(fd, buffer.data() + filled, count - filled, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("unexpected end of file");  // the file shrank after it was measured
    filled += static_cast<std::uint64_t>(n);
  }
  return buffer;
}

// Hex text of 30 random bytes, so the separator is unlikely to occur inside any part's bytes; a
// byte below 16 contributes one digit.
std::string multipart_boundary() {
  std::array<std::byte, 30> bytes{};
  random_bytes(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string boundary;
  for (std::byte b : bytes) {
    auto v = static_cast<unsigned>(b);
    if (v >= 16) boundary.push_back(hex[v >> 4]);
    boundary.push_back(hex[v & 15]);
  }
  return boundary;
}

SchemeResponse error_response(const std::string& text) { return {400, {{"Content-Type", "text/plain"}}, text}; }

SchemeResponse unsatisfiable(std::uint64_t length) {
  return {416, {{"Content-Range", "bytes */" + std::to_string(length)}}, {}};
}

// A parsed range is served when it lies inside the file, shortened to kMaxRangeLength.
bool in_file(const ByteRange& r, std::uint64_t length) { return r.first < length && r.last < length && r.last >= r.first; }
// Example: first 0, last 4999999 gives last = 0 + min(4999999, 1023999) = 1023999, so at most
// kMaxRangeLength (1024000) bytes; a shorter range is unchanged.
ByteRange shortened(ByteRange r) {
  r.last = r.first + std::min(r.last - r.first, kMaxRangeLength - 1);
  return r;
}

std::string content_range(const ByteRange& r, std::uint64_t length) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(length);
}

// A header that parse_byte_ranges rejects gets 416. One range is sent as a plain 206 body; with
// several, ranges outside the file are dropped, the rest are shortened, and all go into one
// multipart body.
SchemeResponse serve_ranges(int fd, const std::string& range_header, std::uint64_t length, const std::string& type,
                            const std::string& origin) {
  auto parsed = parse_byte_ranges(range_header, length);
  if (!parsed) return unsatisfiable(length);
  std::vector<ByteRange>& ranges = *parsed;

  if (ranges.size() == 1) {
    if (!in_file(ranges[0], length)) return unsatisfiable(length);
    ByteRange r = shortened(ranges[0]);
    auto bytes = read_at(fd, r.first, r.last - r.first + 1);
    if (!bytes) return error_response(bytes.error());
    return {206,
            {{"Access-Control-Allow-Origin", origin},
             {"Content-Type", type},
             {"Accept-Ranges", "bytes"},
             {"Content-Range", content_range(r, length)},
             {"Content-Length", std::to_string(r.last - r.first + 1)}},
            std::move(*bytes)};
  }

  std::vector<ByteRange> parts;
  std::uint64_t total = 0;
  for (const auto& range : ranges) {
    if (!in_file(range, length)) continue;
    parts.push_back(shortened(range));
    total += parts.back().last - parts.back().first + 1;
  }
  // One header may name the same megabyte thousands of times, and every part is built in memory.
  // Like mature servers, refuse a set with too many parts or with more bytes in all than the file
  // holds (overlapping or repeated ranges); the status is 416, which RFC 9110 (15.5.17) names for
  // a range set rejected as "an excessive request of small or overlapping ranges". A client gets
  // the file whole by asking without a range header.
  if (parts.size() > kMaxMultipartRanges || total > length) return unsatisfiable(length);

  // Each part is a delimiter, its own content type and range, a blank line, then the bytes; the
  // closing delimiter ends with "--".
  const std::string boundary = multipart_boundary();
  std::string body;
  for (const auto& r : parts) {
    body += "\r\n--" + boundary + "\r\n";
    body += "content-type: " + type + "\r\n";
    body += "content-range: " + content_range(r, length) + "\r\n\r\n";
    auto bytes = read_at(fd, r.first, r.last - r.first + 1);
    if (!bytes) return error_response(bytes.error());
    body += *bytes;
  }
  body += "\r\n--" + boundary + "--\r\n";
  return {206,
          {{"Access-Control-Allow-Origin", origin},
           {"Accept-Ranges", "bytes"},
           {"Content-Type", "multipart/byteranges; boundary=" + boundary}},
          std::move(body)};
}

// The judged path returned by the scope, canonical for an existing file, is what gets opened, not
// the request text.
SchemeResponse serve(const SchemeRequest& request, const PathScope& scope, const std::string& origin) {
  const std::string path = request_path(request.uri);
  if (has_parent_component(path)) return {403, {}, {}};
  auto judged = scope.admitted_path(path);
  if (!judged) return {403, {}, {}};

  // Non-blocking, so that a FIFO inside the scope fails to seek instead of hanging the request.
  UniqueFd file(::open(judged->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return error_response(os_error_text(errno));
  off_t end = ::lseek(file.get(), 0, SEEK_END);
  if (end < 0 || ::lseek(file.get(), 0, SEEK_SET) < 0) return error_response(os_error_text(errno));
  const auto length = static_cast<std::uint64_t>(end);
  auto head = read_at(file.get(), 0, std::min(length, kSniffWindow));
  if (!head) return error_response(head.error());
  const std::string type = content_type_for(*head, path);

  auto range = find_header(request.headers, "range");
  // A Range header with characters outside visible ASCII is ignored, and the whole file is sent.
  if (range && is_visible_ascii(*range)) return serve_ranges(file.get(), *range, length, type, origin);

  std::string body;
  if (length <= kSniffWindow) {
    body = std::move(*head);
  } else {
    auto whole = read_at(file.get(), 0, length);
    if (!whole) return error_response(whole.error());
    body = std::move(*whole);
  }
  return {200,
          {{"Access-Control-Allow-Origin", origin}, {"Content-Type", type}, {"Content-Length", std::to_string(length)}},
          std::move(body)};
}

}  // namespace

// Allocation failures, including a request for a string longer than std::string allows, become the
// same 400 answer as other errors instead of escaping to the caller.
SchemeResponse serve_local_file(const SchemeRequest& request, const PathScope& scope,
                                const std::string& window_origin) {
  try {
    return serve(request, scope, window_origin);
  } catch (const std::bad_alloc&) {
    return error_response(os_error_text(ENOMEM));
  } catch (const std::length_error&) {
    return error_response(os_error_text(ENOMEM));
  }
}

}  // namespace qb
