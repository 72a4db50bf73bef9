/*
 * Checks the pure steps between a child's output line and the JSON the page receives. utf8_error
 * finds the first malformed or cut-off UTF-8 sequence. choose_output_mode turns the optional
 * encoding option into strict UTF-8, raw bytes or a named decoder. page_event combines a child
 * event with a mode into the value that dump_json prints. Each test runs a table of cases and
 * prints the offending input when one fails.
 */
#include <gtest/gtest.h>

#include "capabilities/shell/execute_output.hpp"

namespace qb {
namespace {

// Valid text gives nullopt. A bad sequence is reported by how many bytes were accepted before it
// failed and where it began: the third-byte case accepts a lead and one continuation, so it
// reports 2 bytes from index 0. Overlong, surrogate and out-of-range leads fail at their first
// byte. A sequence cut off by the end of the input gets the separate "incomplete" message, which
// carries no length.
TEST(Utf8Error, DescribesTheFirstBadSequence) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"plain ascii", std::nullopt},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},    // overlong lead
      {"\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},  // third byte bad
      {"\xF0\x9F\x98" "A", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"x\xF5", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"\xE0", "incomplete utf-8 byte sequence from index 0"},
  };
  // PrintToString shows which byte string failed, because several cases expect the same message.
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << testing::PrintToString(c.bytes);
}

// An absent option means strict UTF-8. Only the exact lowercase word "raw" selects raw bytes. Any
// other value is looked up as an encoding label, with surrounding spaces and case ignored, and
// reports the canonical name, so latin1 becomes windows-1252. An unknown label fails with the
// label quoted as given.
TEST(OutputMode, ChosenFromTheEncodingOption) {
  EXPECT_TRUE(std::holds_alternative<output_mode::StrictUtf8>(*choose_output_mode(std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<output_mode::Raw>(*choose_output_mode("raw")));
  auto latin1 = choose_output_mode(" Latin1 ");
  ASSERT_TRUE(latin1) << latin1.error();
  ASSERT_TRUE(std::holds_alternative<output_mode::Named>(*latin1));
  EXPECT_EQ(std::get<output_mode::Named>(*latin1).encoding.name(), "windows-1252");
  // "raw" is compared exactly; in capitals it is an (unknown) encoding label.
  EXPECT_EQ(choose_output_mode("RAW"), fail("unknown encoding RAW"));
  EXPECT_EQ(choose_output_mode("klingon"), fail("unknown encoding klingon"));
}

TEST(PageEvent, LinesInEachOutputMode) {
  // A label naming UTF-8 is a Named mode, not StrictUtf8: it replaces bad bytes and drops a
  // leading BOM instead of turning the line into an Error event.
  auto utf8_label = *choose_output_mode("utf-8");
  auto latin1 = *choose_output_mode("latin1");
  struct Case {
    ChildEvent event;
    OutputMode mode;
    const char* json;
  };
  // Raw mode sends each byte as a number from 0 to 255, including NUL. In strict mode, bad UTF-8
  // replaces the Stdout or Stderr event with an Error event carrying utf8_error's text. Error and
  // Terminated events are the same in every mode, and Terminated prints null for whichever of code
  // or signal is absent.
  const Case cases[] = {
      {child_event::Stdout{"hi"}, output_mode::StrictUtf8{}, R"({"event":"Stdout","payload":"hi"})"},
      {child_event::Stderr{"hi"}, output_mode::StrictUtf8{}, R"({"event":"Stderr","payload":"hi"})"},
      {child_event::Stdout{"hi"}, output_mode::Raw{}, R"({"event":"Stdout","payload":[104,105]})"},
      {child_event::Stderr{std::string("\xFF\x00", 2)}, output_mode::Raw{}, R"({"event":"Stderr","payload":[255,0]})"},
      {child_event::Stdout{"\xFF"}, output_mode::StrictUtf8{},
       R"({"event":"Error","payload":"invalid utf-8 sequence of 1 bytes from index 0"})"},
      {child_event::Stderr{"ab\xE2\x82"}, output_mode::StrictUtf8{},
       R"({"event":"Error","payload":"incomplete utf-8 byte sequence from index 2"})"},
      {child_event::Stdout{"\xFF"}, utf8_label, "{\"event\":\"Stdout\",\"payload\":\"\xEF\xBF\xBD\"}"},
      {child_event::Stdout{"\xEF\xBB\xBFx"}, utf8_label, R"({"event":"Stdout","payload":"x"})"},
      {child_event::Stdout{"\xE9\x80"}, latin1, "{\"event\":\"Stdout\",\"payload\":\"\xC3\xA9\xE2\x82\xAC\"}"},
      {child_event::Error{"Broken pipe (os error 32)"}, output_mode::Raw{},
       R"j({"event":"Error","payload":"Broken pipe (os error 32)"})j"},
      {child_event::Terminated{3, std::nullopt}, output_mode::StrictUtf8{},
       R"({"event":"Terminated","payload":{"code":3,"signal":null}})"},
      {child_event::Terminated{std::nullopt, 9}, output_mode::Raw{},
       R"({"event":"Terminated","payload":{"code":null,"signal":9}})"},
  };
  // The dumped text is compared, so key order and escaping are part of what the page depends on.
  for (const auto& c : cases) EXPECT_EQ(dump_json(page_event(c.event, c.mode)), c.json);
}

}  // namespace
}  // namespace qb
