#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "capabilities/shell/child_output.hpp"

namespace qb {
namespace {

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

struct Line {
  std::string text;
  std::size_t consumed;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) { *os << testing::PrintToString(line.text) << "/" << line.consumed; }

std::vector<Line> read_all(OutputReader& reader) {
  std::vector<Line> lines;
  for (;;) {
    std::string line;
    auto consumed = read_output_line(reader, line);
    EXPECT_TRUE(consumed) << consumed.error();
    if (!consumed || *consumed == 0) break;
    lines.push_back({line, *consumed});
  }
  return lines;
}

TEST(ReadOutputLine, SplitsBytesHeldAtOnce) {
  struct Case {
    std::string input;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      // CR LF: the line feed is among the held bytes, so it ends the line and the CR stays.
      {"x\r\ny\n", {{"x\r", 3}, {"y", 2}}},
      // No line feed held: the carriage return ends the line.
      {"p\rq", {{"p\r", 2}, {"q", 1}}},
      // A line feed anywhere in the held bytes wins over earlier carriage returns.
      {"a\rb\rc\n", {{"a\rb\rc", 6}}},
      {"a\n\nb", {{"a", 2}, {"", 1}, {"b", 1}}},
      {"\r\n", {{"\r", 2}}},
      {"last line without terminator", {{"last line without terminator", 28}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    write_all(pipe->write.get(), c.input);
    pipe->write.reset();
    OutputReader reader(std::move(pipe->read), -1);
    EXPECT_EQ(read_all(reader), c.lines) << testing::PrintToString(c.input);
  }
}

TEST(ReadOutputLine, CarriageReturnEndsALineWhenTheLineFeedHasNotArrivedYet) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  OutputReader reader(std::move(pipe->read), -1);
  write_all(pipe->write.get(), "p\r");
  std::string line;
  ASSERT_EQ(read_output_line(reader, line), 2u);
  EXPECT_EQ(line, "p\r");
  write_all(pipe->write.get(), "\nq\n");
  pipe->write.reset();
  EXPECT_EQ(read_all(reader), (std::vector<Line>{{"", 1}, {"q", 2}}));
}

TEST(ReadOutputLine, LinesLongerThanTheBufferStayWhole) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  const std::string long_line(3 * OutputReader::kBufferSize + 17, 'x');
  // Written from a thread: the pipe holds less than the whole text.
  std::thread writer([&, fd = std::move(pipe->write)] { write_all(fd.get(), long_line + "\nend"); });
  OutputReader reader(std::move(pipe->read), -1);
  auto lines = read_all(reader);
  writer.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, long_line);
  EXPECT_EQ(lines[0].consumed, long_line.size() + 1);
  EXPECT_EQ(lines[1], (Line{"end", 3}));
}

TEST(ReadOutputLine, RaisedWakePipeEndsAReadThatWouldWaitForever) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  auto wake = WakePipe::make();
  ASSERT_TRUE(wake);
  OutputReader reader(std::move(pipe->read), wake->fd());
  write_all(pipe->write.get(), "partial");
  std::thread raiser([&] { wake->raise(); });
  std::string line;
  // The writer end stays open: only the wake pipe can end this read.
  auto consumed = read_output_line(reader, line);
  raiser.join();
  ASSERT_TRUE(consumed);
  EXPECT_EQ(line, "partial");
  EXPECT_EQ(*consumed, 7u);
  line.clear();
  EXPECT_EQ(read_output_line(reader, line), 0u);
}

}  // namespace
}  // namespace qb
