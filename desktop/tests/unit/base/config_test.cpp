/*
 * Checks the configuration built into the program, and how parsing a configuration document
 * reports results and errors. Errors must begin with the path of the offending key, in dotted form
 * with array indices.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"

namespace qb {
namespace {

TEST(CompiledConfig, ShippedValues) {
  auto config = compiled_app_config();
  ASSERT_EQ(config->windows.size(), 1u);
  const auto& w = config->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillbeam");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 900.0);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.file_drop_enabled);
  EXPECT_EQ(w.theme, WindowTheme::Dark);
  EXPECT_EQ(w.title_bar_mode, TitleBarMode::Transparent);
  auto* url = std::get_if<PageUrl>(&w.location);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->url.rfind("https://", 0), 0u);
  EXPECT_EQ(config->identity.name, "Quillbeam");
  EXPECT_EQ(config->identity.major, 2u);
  EXPECT_EQ(config->bundle.identifier, "quillbeam");
  EXPECT_TRUE(config->security.remote_access.empty());
  EXPECT_FALSE(config->security.asset_protocol.enable);
  EXPECT_TRUE(config->build.global_bridge);
  // The app URL differs from the window's start URL, so it is not taken from that field.
  EXPECT_EQ(config->app_url(), "bridge://localhost");
  // The external binary list is present but empty, which is a different case from an absent list.
  ASSERT_TRUE(config->bundle.external_bin.has_value());
  EXPECT_TRUE(config->bundle.external_bin->empty());
}

TEST(CompiledConfig, AbsentCapabilitySettingsAreNull) {
  auto config = compiled_app_config();
  // A capability that is missing from the configuration and a name that no capability has
  // ("nosuch") both give null settings.
  for (const char* name : {"shell", "websocket", "process", "persisted-scope", "path", "event", "nosuch"})
    EXPECT_TRUE(config->settings_for(name).is_null()) << name;
}

TEST(ParseConfig, AbsoluteAssetLocationBecomesTheAppUrl) {
  // When `frontendDist` is an absolute URL, it is used as the app URL itself.
  auto config = parse_app_config(R"({"build": {"frontendDist": "https://cdn.example/app"}})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->app_url(), "https://cdn.example/app");
}

TEST(ParseConfig, ErrorsNameTheKey) {
  struct Case {
    const char* document;
    const char* expected_prefix;
  };
  const Case cases[] = {
      {R"({"windows": [{"width": "wide"}]})", "windows[0].width: invalid type: string \"wide\", expected f64"},
      {R"({"windows": [{"colour": 1}]})", "windows[0].colour: unknown key"},
      {R"({"security": {"remoteAccess": [{"windows": []}]}})", "security.remoteAccess[0].domain: missing"},
      {R"({"package": {"version": "two"}})", "package.version: not a semantic version"},
      {R"({"windows": [{"url": "data:text/html,x"}]})", "windows[0].url: a window may not start on a data: URL"},
      {R"({"bundle": {"identifier": "a", "identifier": "b"}})", "configuration document: duplicate field `identifier`"},
      {R"({"windows": )", "configuration document: "},
  };
  // Only the start of each error message is checked. For the truncated document, only the
  // "configuration document: " prefix is checked, so the parser's own wording can change freely.
  for (const auto& c : cases) {
    auto config = parse_app_config(c.document);
    ASSERT_FALSE(config) << c.document;
    EXPECT_EQ(config.error().rfind(c.expected_prefix, 0), 0u) << config.error();
  }
}

}  // namespace
}  // namespace qb
