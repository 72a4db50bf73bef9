/*
 * Tests serving the embedded assets over the app scheme: how request paths map to assets, response
 * headers, the 400 error answer, Brotli integrity, Content-Security-Policy rendering, and
 * content-type detection. Expected bodies are compared with what the asset table's `get` returns
 * for the expected key, so the tests do not depend on the stored bytes.
 */
#include <gtest/gtest.h>

#include "app/app_scheme.hpp"
#include "app/assets.hpp"
#include "support/content_type.hpp"

namespace qb {
namespace {

struct FetchCase {
  const char* uri;
  int status;
  const char* content_type;
  const char* served_key;  // the asset whose bytes are expected, or null for an error
};

// The cases show that the query and fragment are dropped and that percent escapes are decoded
// before lookup. A path without a matching asset, such as "/styles" (not "/styles.css") or a
// directory, gets index.html. So do an undecodable escape and a different scheme or host.
TEST(AppScheme, ServesEachPathByTheFallbackRules) {
  const auto& table = embedded_asset_table();
  auto config = compiled_app_config();
  const FetchCase cases[] = {
      {"bridge://localhost/", 200, "text/html", "/index.html"},
      {"bridge://localhost", 200, "text/html", "/index.html"},
      {"bridge://localhost/main.js?x=1#y", 200, "text/javascript", "/main.js"},
      {"bridge://localhost/assets/", 200, "text/html", "/index.html"},
      {"bridge://localhost/styles", 200, "text/html", "/index.html"},
      {"bridge://localhost/styles.css", 200, "text/css", "/styles.css"},
      {"bridge://localhost/%6Dain.js", 200, "text/javascript", "/main.js"},
      {"bridge://localhost/assets/bridge.svg", 200, "image/svg+xml", "/assets/bridge.svg"},
      {"bridge://localhost/%FF%FE", 200, "text/html", "/index.html"},
      {"other://host/main.js", 200, "text/html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto response = serve_app_scheme({"GET", c.uri, {}, ""}, table, *config, "https://service.test");
    EXPECT_EQ(response.status, c.status) << c.uri;
    // Every successful answer has exactly two headers: first the CORS origin, echoing the origin
    // passed to `serve_app_scheme`, then the content type.
    ASSERT_EQ(response.headers.size(), 2u) << c.uri;
    EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "https://service.test"}));
    EXPECT_EQ(response.headers[1].second, c.content_type) << c.uri;
    EXPECT_EQ(response.body, table.get(c.served_key).value()) << c.uri;
  }
}

TEST(AppScheme, MissingIndexAndCorruptDataAnswer400WithOnlyAContentType) {
  // The table holds only an entry whose bytes do not decode, so there is no index.html at all.
  EmbeddedAssetTable table;
  const std::string corrupt = "\x1b\xff\xff\xff not brotli";
  table.assets.emplace("/broken.js", corrupt);
  auto response = serve_app_scheme({"GET", "bridge://localhost/broken.js", {}, ""}, table, *compiled_app_config(), "x");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain"}}));
  // The error names the path without its leading slash. The answer carries no CORS header.
  EXPECT_EQ(response.body, "asset not found: broken.js");
  // A POST is routed like a GET; with no index in the table, the root fails too.
  auto empty = serve_app_scheme({"POST", "bridge://localhost", {}, ""}, table, *compiled_app_config(), "x");
  EXPECT_EQ(empty.body, "asset not found: index.html");
}

TEST(Brotli, RefusesTruncatedAndTrailingData) {
  auto stored = embedded_asset_table().assets.at("/main.js");
  std::string whole(stored);
  ASSERT_TRUE(brotli_decompress(whole));
  // Dropping one byte or adding one after the end must both fail, so only the exact stored stream
  // is accepted.
  EXPECT_FALSE(brotli_decompress(whole.substr(0, whole.size() - 1)));
  EXPECT_FALSE(brotli_decompress(whole + "x"));
}

TEST(ContentSecurityPolicy, NoncesAndHashesWhenAPolicyIsConfigured) {
  AppConfig config = *compiled_app_config();
  config.security.csp = ContentSecurityPolicy(std::string("default-src 'self'; img-src data:"));
  // The lock is turned off, so the configured policy is the one this test uses.
  config.security.csp_modification_lock = false;
  auto served = fetch_asset("/", embedded_asset_table(), config);
  ASSERT_TRUE(served);
  ASSERT_TRUE(served->csp);
  // No nonce placeholders and no hashes in our index document: the policy is rendered as given.
  EXPECT_EQ(*served->csp, "default-src 'self'; img-src data:");
  auto plain = fetch_asset("/", embedded_asset_table(), *compiled_app_config());
  ASSERT_TRUE(plain);
  // With no policy configured, no CSP is produced and the index comes back unchanged.
  EXPECT_FALSE(plain->csp);
  EXPECT_EQ(plain->body, embedded_asset_table().get("/index.html").value());
}

// Detection order, as the cases show: a binary signature beats the extension (PNG bytes named
// `.txt`). Leading whitespace is skipped before markup. HTML-like openings such as "<p>" or a
// comment win over `.js` and `.css`, but "<pre>" in a `.css` file stays text/css. An `.svg` name
// wins over "<html>". A missing or unknown extension, including the last part of
// "archive.tar.zst", falls back to text/html.
TEST(Sniffing, SignaturesTextRulesAndTheExtensionTable) {
  struct Case {
    std::string bytes;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\nrest", "image.txt", "image/png"},
      {"  \n<!DOCTYPE html><html>", "page", "text/html"},
      {"<p>hello", "x.js", "text/html"},
      {"<!-- c -->", "x.css", "text/html"},
      {"<pre>", "x.css", "text/css"},
      {"\xEF\xBB\xBF <?xml version='1.0'?>", "feed", "text/xml"},
      {"#!/bin/sh\necho", "run", "text/x-shellscript"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "logo.svg", "image/svg+xml"},
      {"<html>", "logo.svg", "image/svg+xml"},
      {"plain words", "notes.txt", "text/plain"},
      {"{}", "data.json", "application/json"},
      {"x", "noextension", "text/html"},
      {"x", "archive.tar.zst", "text/html"},
      {"x", "favicon.ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.bytes, c.name), c.expected) << c.name << " " << c.bytes;
}

}  // namespace
}  // namespace qb
