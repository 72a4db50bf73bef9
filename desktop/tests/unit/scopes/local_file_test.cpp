/*
 * Tests serve_local_file, which answers an asset-scheme GET by checking the decoded path against a
 * PathScope and then returning the file whole, as one byte range, or as a multipart set of ranges.
 * The fixture builds a fresh temporary tree for each test: files under served/ are granted
 * recursively and outside/secret.txt is not, so one scope gives both admitted and refused paths.
 * Expected headers are compared as whole ordered lists, so they fix both which headers appear and
 * their order. Answers are 200 whole, 206 partial, 416 for unsatisfiable or excessive ranges, 403
 * out of scope, and 400 for file errors with the system's text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "scopes/local_file.hpp"
#include "support/text.hpp"
#include "support/temp_dir.hpp"

namespace qb {
namespace {

using platform::SchemeRequest;
using platform::SchemeResponse;
using test::TempDir;

// Origin handed to serve_local_file; successful answers echo it as Access-Control-Allow-Origin,
// while the 403 and 416 answers below carry no such header.
const std::string kOrigin = "https://app.example";

// Bytes that differ at every offset of interest, so a wrong offset shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  // Example: i=0 gives 'a', i=1 gives 'h' (7 mod 26), i=4 gives 'c' (28 mod 26); the i/251 term
  // shifts the sequence so it does not repeat on a short cycle.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

// The explicit length 16 keeps the embedded zero bytes that a plain C string literal would stop
// at; the test expects these leading bytes to sniff as image/png.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, '\x01');

class LocalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // true makes the grant recursive; asserting it here means every test starts from a scope that
    // really admits served/.
    ASSERT_TRUE(scope_.grant_directory(root_.mkdir("served"), true));
    small_ = root_.write("served/small.txt", "hello, world");
    // Five million bytes, larger than the 1,024,000 bytes that SingleRange shows open-ended ranges
    // are cut to.
    big_ = root_.write("served/big.bin", patterned(5'000'000));
    four_k_ = root_.write("served/four_k.bin", patterned(4000));
    three_hundred_ = root_.write("served/three.bin", patterned(300));
    empty_ = root_.write("served/empty.txt", "");
    // Exists on disk but lies outside the granted directory, so it must be refused.
    secret_ = root_.write("outside/secret.txt", "TOP-SECRET");
  }

  // The URL convertFileSrc builds: the whole path as one encoded component.
  static std::string url_of(const std::string& path) { return "asset://localhost/" + uri_component_encode(path); }

  // Sends a bare GET and adds a Range header only when one is given, so an empty string is a
  // present but empty header, distinct from no header at all.
  SchemeResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt) {
    SchemeRequest request{"GET", uri, {}, {}};
    if (range) request.headers.emplace_back("Range", *range);
    return serve_local_file(request, scope_, kOrigin);
  }

  TempDir root_;
  PathScope scope_;
  std::string small_, big_, four_k_, three_hundred_, empty_, secret_;
};

// Yields "<absent>" for a missing header, so a failed expectation prints a readable value.
std::string header(const SchemeResponse& r, const std::string& name) {
  return find_header(r.headers, name).value_or("<absent>");
}

// Without a Range header the answer is 200 with three headers and no Accept-Ranges; "hello, world"
// is 12 bytes, hence Content-Length 12. The big file shows that the 1,024,000-byte cap on ranges
// does not apply to whole-file answers.
TEST_F(LocalFile, WholeFile) {
  auto r = get(url_of(small_));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", kOrigin},
                                {"Content-Type", "text/plain"},
                                {"Content-Length", "12"}}));
  EXPECT_EQ(r.body, "hello, world");

  auto big = get(url_of(big_));
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(header(big, "Content-Length"), "5000000");
  EXPECT_EQ(big.body, test::read_file(big_));
}

TEST_F(LocalFile, PathForms) {
  // A plain path, the encoded form (which starts with "//"), and query and fragment ignored.
  for (const std::string& uri : {"asset://localhost" + small_, url_of(small_), url_of(small_) + "?x=1#y",
                                 "asset://other-host" + small_}) {
    auto r = get(uri);
    EXPECT_EQ(r.status, 200) << uri;
    EXPECT_EQ(r.body, "hello, world") << uri;
  }
  // Two dots inside a name are not a parent component.
  std::string dotted = root_.write("served/a..b", "dots");
  EXPECT_EQ(get(url_of(dotted)).body, "dots");
}

// Content type comes from the leading bytes first and the file extension second: image bytes in a
// .txt file report image/png, while markup inside a .svg file does not override its name.
TEST_F(LocalFile, ContentTypeBytesFirstThenName) {
  std::string png_as_txt = root_.write("served/picture.txt", kPng);
  EXPECT_EQ(header(get(url_of(png_as_txt)), "Content-Type"), "image/png");
  std::string svg = root_.write("served/logo.svg", "<html>not really</html>");
  EXPECT_EQ(header(get(url_of(svg)), "Content-Type"), "image/svg+xml");
  std::string js = root_.write("served/x.js", "let a = 1;");
  EXPECT_EQ(header(get(url_of(js)), "Content-Type"), "text/javascript");
  // Only the first 8192 bytes are looked at.
  std::string late_png = root_.write("served/late.bin", std::string(8192, ' ') + kPng);
  // The signature starts at offset 8192, just past the bytes that are examined, and .bin maps to
  // no known type, so the answer falls back to application/octet-stream.
  EXPECT_EQ(header(get(url_of(late_png)), "Content-Type"), "application/octet-stream");
}

// Each case names the range the server must actually send. An open-ended range is cut to 1,024,000
// bytes, so bytes=0- on the big file gives 0-1023999. A suffix longer than the file (-500 on 300
// bytes) covers the whole file, an end past the file is clipped (3990-9999 gives 3990-3999), and
// when only one range in a set is satisfiable (5000- fails, 0-0 fits) it is answered as a single
// range.
TEST_F(LocalFile, SingleRange) {
  struct Case {
    std::string* file;
    const char* range;
    std::uint64_t first, last, length;
  };
  Case cases[] = {
      {&big_, "bytes=0-", 0, 1'023'999, 5'000'000},
      {&big_, "bytes=4000000-4999999", 4'000'000, 4'999'999, 5'000'000},
      {&big_, "bytes=-500", 4'999'500, 4'999'999, 5'000'000},
      {&three_hundred_, "bytes=-500", 0, 299, 300},
      {&four_k_, "bytes=100-199", 100, 199, 4000},
      {&four_k_, "bytes=3990-9999", 3990, 3999, 4000},
      {&four_k_, "bytes=5000-,0-0", 0, 0, 4000},
  };
  for (const auto& c : cases) {
    auto r = get(url_of(*c.file), c.range);
    std::string content = test::read_file(*c.file);
    EXPECT_EQ(r.status, 206) << c.range;
    std::string expected_range = "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" +
                                 std::to_string(c.length);
    // Single-range answers add Accept-Ranges and Content-Range before Content-Length; every file
    // here sniffs and names as application/octet-stream.
    EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", kOrigin},
                                  {"Content-Type", "application/octet-stream"},
                                  {"Accept-Ranges", "bytes"},
                                  {"Content-Range", expected_range},
                                  {"Content-Length", std::to_string(c.last - c.first + 1)}}))
        << c.range;
    // The length is last - first + 1: for 100-199 that is 100 bytes starting at offset 100.
    EXPECT_EQ(r.body, content.substr(c.first, c.last - c.first + 1)) << c.range;
  }
}

TEST_F(LocalFile, UnsatisfiableRanges) {
  struct Case {
    std::string* file;
    const char* range;
    const char* content_range;
  };
  Case cases[] = {
      {&four_k_, "bytes=100-50", "bytes */4000"},
      {&four_k_, "bytes=5000-", "bytes */4000"},
      {&four_k_, "lines=1-2", "bytes */4000"},
      {&four_k_, "bytes=x", "bytes */4000"},
      {&empty_, "bytes=0-", "bytes */0"},
      {&empty_, "bytes=-10", "bytes */0"},
      {&empty_, "bytes=0-0,1-1", "bytes */0"},
  };
  for (const auto& c : cases) {
    auto r = get(url_of(*c.file), c.range);
    EXPECT_EQ(r.status, 416) << c.range;
    EXPECT_EQ(r.headers, (Headers{{"Content-Range", c.content_range}})) << c.range;
    EXPECT_TRUE(r.body.empty());
  }
}

// Without a Range header an empty file is a normal 200 with Content-Length 0, unlike the 416 the
// same file gets for any range.
TEST_F(LocalFile, ZeroLengthFileWhole) {
  auto r = get(url_of(empty_));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Content-Length"), "0");
  EXPECT_TRUE(r.body.empty());
}

// Takes whatever follows the multipart prefix in Content-Type; the EXPECT records a failure when
// the type has another form.
std::string boundary_of(const SchemeResponse& r) {
  const std::string prefix = "multipart/byteranges; boundary=";
  std::string type = header(r, "Content-Type");
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  return type.substr(prefix.size());
}

// Two satisfiable ranges give a multipart/byteranges answer with a 30 to 60 character lowercase
// hex boundary and no Content-Length. Each part starts with CRLF, "--" and the boundary, then
// lowercase content-type and content-range lines, a blank line and the bytes; the body ends with
// the boundary followed by "--" and CRLF.
TEST_F(LocalFile, MultipleRangesMakeAMultipartBody) {
  auto r = get(url_of(four_k_), "bytes=0-0,10-19");
  ASSERT_EQ(r.status, 206);
  std::string boundary = boundary_of(r);
  EXPECT_GE(boundary.size(), 30u);
  EXPECT_LE(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", kOrigin},
                                {"Accept-Ranges", "bytes"},
                                {"Content-Type", "multipart/byteranges; boundary=" + boundary}}));
  std::string content = test::read_file(four_k_);
  std::string expected = "\r\n--" + boundary + "\r\ncontent-type: application/octet-stream\r\n" +
                         "content-range: bytes 0-0/4000\r\n\r\n" + content.substr(0, 1) + "\r\n--" + boundary +
                         "\r\ncontent-type: application/octet-stream\r\ncontent-range: bytes 10-19/4000\r\n\r\n" +
                         content.substr(10, 10) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, expected);

  // Each part is shortened like a single range.
  auto long_parts = get(url_of(big_), "bytes=0-,4000000-4000009");
  ASSERT_EQ(long_parts.status, 206);
  // 0-1023999 shows the open-ended first part cut to 1,024,000 bytes, exactly as a single range
  // would be.
  EXPECT_NE(long_parts.body.find("content-range: bytes 0-1023999/5000000\r\n"), std::string::npos);
  EXPECT_NE(long_parts.body.find("content-range: bytes 4000000-4000009/5000000\r\n"), std::string::npos);
}

// Two identical requests must receive different boundaries, so the boundary is chosen per answer
// rather than fixed.
TEST_F(LocalFile, BoundariesAreFreshPerAnswer) {
  auto a = get(url_of(four_k_), "bytes=0-0,1-1");
  auto b = get(url_of(four_k_), "bytes=0-0,1-1");
  EXPECT_NE(boundary_of(a), boundary_of(b));
}

// A present Range header with an empty range list (no text, a bare unit, or a lone comma) still
// answers 206 multipart, with no parts and only the closing delimiter in the body.
TEST_F(LocalFile, EmptyRangeValueAnswersOnlyTheClosingDelimiter) {
  for (const char* range : {"", "bytes=", "bytes=,"}) {
    auto r = get(url_of(small_), range);
    ASSERT_EQ(r.status, 206) << range;
    EXPECT_EQ(r.body, "\r\n--" + boundary_of(r) + "--\r\n") << range;
  }
}

// A control byte or non-ASCII bytes in the value make the header count as missing: the whole file
// comes back with 200 instead of a 416.
TEST_F(LocalFile, RangeHeaderThatIsNotVisibleAsciiCountsAsAbsent) {
  for (const char* range : {"bytes=0-1\x01", "bytes=0-1\xC3\xA9"}) {
    auto r = get(url_of(small_), range);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello, world");
  }
  // The header name is compared without case.
  SchemeRequest request{"GET", url_of(small_), {{"RANGE", "bytes=0-4"}}, {}};
  // bytes=0-4 covers five bytes, "hello", so the uppercase header name was honoured.
  EXPECT_EQ(serve_local_file(request, scope_, kOrigin).body, "hello");
}

// One header can name the same megabyte thousands of times; the answer must not grow with it.
TEST_F(LocalFile, ExcessiveRangeSetsAreRefused) {
  // repeated names the same 1,024,000 bytes 5001 times; many_small has kMaxMultipartRanges + 1
  // disjoint one-byte ranges at 0, 2, 4 and so on; overlapping has two ranges that share bytes
  // 1000-2999. Each must be refused outright with a 416.
  std::string repeated = "bytes=0-1023999";
  for (int i = 0; i < 5000; ++i) repeated += ",0-1023999";
  std::string many_small = "bytes=0-0";
  for (std::size_t i = 1; i <= kMaxMultipartRanges; ++i) many_small += "," + std::to_string(i * 2) + "-" + std::to_string(i * 2);
  std::string overlapping = "bytes=0-2999,1000-3999";

  for (const std::string& range : {repeated, many_small, overlapping}) {
    // repeated runs against the big file so that each of its ranges is satisfiable; the other two
    // fit inside the 4000-byte file.
    auto r = get(url_of(range == repeated ? big_ : four_k_), range);
    EXPECT_EQ(r.status, 416) << range.substr(0, 40);
    EXPECT_EQ(r.headers.size(), 1u);
    EXPECT_TRUE(r.body.empty());
  }

  // Up to the bound, a set is answered in full.
  std::string at_bound = "bytes=0-0";
  // 0-0 plus offsets 2, 4, ... up to 2 * (kMaxMultipartRanges - 1) gives exactly
  // kMaxMultipartRanges ranges, and the even offsets keep them disjoint and non-adjacent.
  for (std::size_t i = 1; i < kMaxMultipartRanges; ++i) at_bound += "," + std::to_string(i * 2) + "-" + std::to_string(i * 2);
  auto r = get(url_of(four_k_), at_bound);
  ASSERT_EQ(r.status, 206);
  std::string boundary = boundary_of(r);
  std::size_t parts = 0;
  // Counts the opening delimiters of parts; the closing delimiter is followed by "--" instead of
  // CRLF, so it is not counted.
  for (std::size_t at = r.body.find("\r\n--" + boundary + "\r\n"); at != std::string::npos;
       at = r.body.find("\r\n--" + boundary + "\r\n", at + 1))
    ++parts;
  EXPECT_EQ(parts, kMaxMultipartRanges);
}

// Every refusal is a bare 403 with no headers and no body, not even the origin header. The two
// links sit inside the granted directory but lead outside it.
TEST_F(LocalFile, RefusedPathsAnswer403WithNothingElse) {
  std::string served = root_.path() + "/served";
  std::filesystem::create_symlink(secret_, served + "/leak");
  std::filesystem::create_symlink(root_.path() + "/outside", served + "/outdir");
  const std::string uris[] = {
      // Outside the scope, in every spelling.
      url_of(secret_),
      "asset://localhost" + secret_,
      "asset://localhost/etc/passwd",
      url_of("/etc/passwd"),
      // Parent components, even where the resolved path would be admitted.
      url_of(served + "/../served/small.txt"),
      url_of(served + "/../outside/secret.txt"),
      "asset://localhost" + served + "/%2E%2E/outside/secret.txt",
      "asset://localhost" + served + "%2F..%2Foutside%2Fsecret.txt",
      "asset://localhost" + served + "/%2e%2e%2foutside/secret.txt",
      "asset://localhost" + served + "/..",
      // Links that lead out of the scope.
      url_of(served + "/leak"),
      url_of(served + "/outdir/secret.txt"),
      // A NUL would cut the C path short.
      url_of(served + "/small.txt") + "%00/x",
      "asset://localhost",
  };
  for (const auto& uri : uris) {
    auto r = get(uri);
    EXPECT_EQ(r.status, 403) << uri;
    EXPECT_TRUE(r.headers.empty()) << uri;
    EXPECT_TRUE(r.body.empty()) << uri;
  }
}

// The request gets 400 with the not-found text, so the path passed the scope but named no file;
// the last check ensures the file's own bytes never appear in the answer.
TEST_F(LocalFile, NonUtf8NamesNeverReachTheFile) {
  std::string raw = root_.write("served/\xFF.txt", "raw-bytes");
  // The decoded path has U+FFFD where the byte was, which names no file.
  auto r = get("asset://localhost" + root_.path() + "/served/%FF.txt");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "No such file or directory (os error 2)");
  EXPECT_EQ(r.body.find("raw-bytes"), std::string::npos);
  (void)raw;
}

// Failures to open or read answer 400 with text/plain and the system message followed by its error
// number in parentheses. A directory passes the scope but cannot be served as a file; only the
// shape of its message is checked.
TEST_F(LocalFile, FileErrorsAnswer400WithTheSystemText) {
  auto missing = get(url_of(root_.path() + "/served/missing.txt"));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.headers, (Headers{{"Content-Type", "text/plain"}}));
  EXPECT_EQ(missing.body, "No such file or directory (os error 2)");

  auto directory = get(url_of(root_.path() + "/served"));
  EXPECT_EQ(directory.status, 400);
  EXPECT_EQ(directory.headers, (Headers{{"Content-Type", "text/plain"}}));
  EXPECT_TRUE(directory.body.ends_with(")") && directory.body.find(" (os error ") != std::string::npos)
      << directory.body;

  // A FIFO in the scope fails instead of blocking the request forever.
  std::string fifo = root_.path() + "/served/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = get(url_of(fifo));
  EXPECT_EQ(pipe.status, 400);
  // The expected text is a seek error, so the FIFO is rejected by a failed seek rather than left
  // waiting on a read.
  EXPECT_EQ(pipe.body, "Illegal seek (os error 29)");
}

// A default PathScope grants nothing, so both an existing file and the bare root URL get 403.
TEST(LocalFileScope, EmptyScopeRefusesEveryRequest) {
  TempDir dir;
  std::string file = dir.write("f.txt", "x");
  PathScope empty;
  for (const std::string& uri : {"asset://localhost/" + uri_component_encode(file), std::string("asset://localhost/")}) {
    auto r = serve_local_file(SchemeRequest{"GET", uri, {}, {}}, empty, kOrigin);
    EXPECT_EQ(r.status, 403);
  }
}

}  // namespace
}  // namespace qb
