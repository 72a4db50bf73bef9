// The page class of the websocket capability, run by node in a fake window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/command_output.hpp"

namespace {

TEST(WebSocketPageScript, BuildsTheCallsThePageExpects) {
  std::string command = std::string(QB_NODE) + " " + QB_WS_PAGE_CHECK + " " + QB_WS_SCRIPT + " 2>&1";
  auto run = qb::test::run_command(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->text;
  EXPECT_NE(run->text.find("page script checks passed"), std::string::npos) << run->text;
}

}  // namespace
