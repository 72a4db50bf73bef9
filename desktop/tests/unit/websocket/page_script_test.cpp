// The page class of the websocket capability, run by node in a fake window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(WebSocketPageScript, BuildsTheCallsThePageExpects) {
  std::string command = std::string(QB_NODE) + " " + QB_WS_PAGE_CHECK + " " + QB_WS_SCRIPT + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("page script checks passed"), std::string::npos) << output;
}

}  // namespace
