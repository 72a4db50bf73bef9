/*
 * Runs the link_opener.js page script under Node through a harness and checks, for each named
 * case, whether a click was handed to the shell open command or left to proceed. SetUp runs the
 * harness before every test, parses each output line as a JSON pair of case name and result, and
 * fills results_. outcome then reduces one result to a single comparable string. Tests are skipped
 * when node is not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "support/command_output.hpp"
#include "support/json.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;

// The page script runs under Node with a minimal document (link_opener_harness.js); each case
// reports the invokes a click made and whether it prevented the default action.
class LinkOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP inside SetUp skips the test body, so a machine without node reports the tests as
    // skipped rather than failed.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    fs::path here = fs::path(__FILE__).parent_path();
    auto script = here / "../../../src/capabilities/shell/link_opener.js";
    auto harness = here / "link_opener_harness.js";
    // Both paths are wrapped in single quotes so spaces in the checkout path survive the shell.
    // stderr is merged into the output, so a script error becomes an unparsable line and fails the
    // ASSERT below.
    std::string command = "node '" + harness.string() + "' '" + script.string() + "' 2>&1";
    auto run = test::run_command(command);
    ASSERT_TRUE(run);
    std::istringstream lines(run->text);
    for (std::string text; std::getline(lines, text);) {
      auto line = parse_json(text);
      ASSERT_TRUE(line) << text;
      // Each line is [name, result], and a repeated name overwrites the earlier result.
      results_[(*line)[0].get<std::string>()] = (*line)[1];
    }
  }

  // "open <path>" when the click was handed over (and prevented), "proceeds" when untouched.
  std::string outcome(const std::string& name) {
    // operator[] inserts a null Json for a name the harness never reported, which becomes
    // "missing" instead of throwing.
    const Json& r = results_[name];
    if (r.is_null()) return "missing";
    if (r["invokes"].empty()) return r["prevented"].get<bool>() ? "prevented without invoke" : "proceeds";
    // A handed-over click must make exactly one invoke and also prevent the default action.
    // Anything else returns the raw dump so the mismatch is visible in the failure.
    if (r["invokes"].size() != 1 || !r["prevented"].get<bool>()) return "unexpected: " + r.dump();
    const Json& invoke = r["invokes"][0];
    if (invoke["cmd"] != "plugin:shell|open") return "unexpected command " + invoke["cmd"].dump();
    return "open " + invoke["payload"].dump();
  }

  std::map<std::string, Json> results_;
};

TEST_F(LinkOpener, ClicksOnExternalBlankLinks) {
  struct Case {
    const char* name;
    const char* outcome;
  };
  const Case cases[] = {
      {"httpsBlank", R"(open {"path":"https://example.com/x"})"},
      {"httpBlank", R"(open {"path":"http://example.com/"})"},
      {"mailto", R"(open {"path":"mailto:me@example.com"})"},
      {"tel", R"(open {"path":"tel:123"})"},
      {"noTarget", "proceeds"},
      {"javascript", "proceeds"},
      {"emptyHref", "proceeds"},
      {"innerLinkWins", "proceeds"},
      {"noLink", "proceeds"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.name), c.outcome) << c.name;
}

TEST_F(LinkOpener, InstallsWhenTheDocumentIsReady) {
  EXPECT_EQ(results_["installedAtOnce"], Json::array({"click"}));
  // While the document is still loading, nothing is attached to body and only a DOMContentLoaded
  // listener is registered on window, recorded together with a true flag.
  EXPECT_EQ(results_["loadingWaits"], Json::parse(R"({"body":0,"window":[["DOMContentLoaded",true]]})"));
  EXPECT_EQ(results_["loadingThenInstalled"], Json::array({"click"}));
}

}  // namespace
}  // namespace qb
