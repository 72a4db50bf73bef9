/*
 * Tests the shell open capability in stages: parsing program names, building the argument vector,
 * launching a detached process, and the complete handle_open path. The StandInOpener fixture
 * writes a shell script into a fresh temporary directory. When that script runs, it records its
 * argument vector and process details into files, so launch_detached can be observed from outside.
 * run_open drives handle_open through a CommandResolver whose callback captures the single answer.
 * Each launch test must read the recorded files only after recorded_argv has seen them appear.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "capabilities/shell/open.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Matching ignores letter case but not spacing. A leading space, an unknown name and the two-word
// name written as one word all give nullopt. Lowercase "chrome" is accepted as an alias for
// GoogleChrome.
TEST(OpenProgramNames, CaseInsensitiveWithChromeAlias) {
  struct Case {
    const char* sent;
    std::optional<OpenProgram> program;
  };
  const Case cases[] = {
      {"SAFARI", OpenProgram::Safari},        {"chrome", OpenProgram::GoogleChrome},
      {"GOOGLE CHROME", OpenProgram::GoogleChrome}, {"Google Chrome", OpenProgram::GoogleChrome},
      {"xdg-open", OpenProgram::XdgOpen},     {"Kde-Open", OpenProgram::KdeOpen},
      {"firefox", OpenProgram::Firefox},      {"chromium", OpenProgram::Chromium},
      {"open", OpenProgram::Open},            {"start", OpenProgram::Start},
      {"gio", OpenProgram::Gio},              {"gnome-open", OpenProgram::GnomeOpen},
      {"wslview", OpenProgram::Wslview},      {"notepad", std::nullopt},
      {"googlechrome", std::nullopt},         {" safari", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_open_program(c.sent), c.program) << c.sent;
  // open_program_name gives the display form passed after the application flag. This differs from
  // the lowercase command used by the platform default opener, as the Vectors test shows.
  EXPECT_EQ(open_program_name(OpenProgram::GoogleChrome), "Google Chrome");
  EXPECT_EQ(open_program_name(OpenProgram::XdgOpen), "xdg-open");
}

TEST(OpenProgramNames, Decoder) {
  // A string that parse_open_program rejects becomes an "unknown program" error that quotes the
  // text exactly as sent, case included.
  auto unknown = decode_json<OpenProgram>(Json("NotePad"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown program NotePad");
  // Non-string JSON fails on its type before any name lookup happens.
  auto number = decode_json<OpenProgram>(Json(5));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(decode_json<OpenProgram>(Json("Chrome")), OpenProgram::GoogleChrome);
}

TEST(OpenCommand, Vectors) {
  // With ApplicationFlag, a named program is appended after the path as "-a" plus its display
  // name. A name that means nothing to this opener, such as XdgOpen, is still passed through
  // unchanged.
  const Opener mac{"/usr/bin/open", Opener::NamedApplication::ApplicationFlag};
  const Opener linux_default = Opener::platform_default();
  // The path mixes spaces, a semicolon, command substitution and quotes. Every expectation keeps
  // it as one untouched vector element, never split or quoted.
  const std::string path = "a b; $(rm -rf x) 'q'";
  EXPECT_EQ(open_command(mac, path, std::nullopt), (Strings{"/usr/bin/open", path}));
  EXPECT_EQ(open_command(mac, path, OpenProgram::GoogleChrome), (Strings{"/usr/bin/open", path, "-a", "Google Chrome"}));
  EXPECT_EQ(open_command(mac, path, OpenProgram::XdgOpen), (Strings{"/usr/bin/open", path, "-a", "xdg-open"}));
  // Unlike ApplicationFlag, this opener runs the named program itself in place of xdg-open, using
  // its lowercase command name.
  EXPECT_EQ(linux_default.program, "xdg-open");
  EXPECT_EQ(open_command(linux_default, path, std::nullopt), (Strings{"xdg-open", path}));
  EXPECT_EQ(open_command(linux_default, path, OpenProgram::Firefox), (Strings{"firefox", path}));
  EXPECT_EQ(open_command(linux_default, path, OpenProgram::GoogleChrome), (Strings{"google-chrome", path}));
  // Gio needs its "open" subcommand before the path, which makes it the only case here that adds
  // an extra element.
  EXPECT_EQ(open_command(linux_default, path, OpenProgram::Gio), (Strings{"gio", "open", path}));
  EXPECT_EQ(open_command(linux_default, path, OpenProgram::XdgOpen), (Strings{"xdg-open", path}));
  // Open and Start fall back to xdg-open on this opener, while Safari becomes the lowercase
  // command safari.
  EXPECT_EQ(open_command(linux_default, path, OpenProgram::Open), (Strings{"xdg-open", path}));
  EXPECT_EQ(open_command(linux_default, path, OpenProgram::Start), (Strings{"xdg-open", path}));
  EXPECT_EQ(open_command(linux_default, path, OpenProgram::Safari), (Strings{"safari", path}));
}

// A temporary directory with a stand-in opener that records how it was started: its argument
// vector (NUL-separated; element 0 is the script's path, which the kernel passes to the
// interpreter), where its standard streams point, its session, its parent and its descriptors.
class StandInOpener : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so pattern holds the created directory's name
  // afterwards. A fresh recording script named "opener" is written for every test.
  void SetUp() override {
    char pattern[] = "/tmp/qb-open-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    script_ = write_script("opener");
  }
  // Removal errors are swallowed so a failed cleanup cannot mask the test's own result.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string write_script(const std::string& name) {
    auto path = dir_ / name;
    std::ofstream script(path);
    // The script writes every argument, including $0, terminated by NUL. It then writes seven info
    // lines: the targets of descriptors 0, 1 and 2, the session id (field 6 of /proc/$$/stat), its
    // pid, its parent pid, and its open descriptor numbers. Both files are written under .tmp
    // names and renamed, info first, so once argv exists, info is already complete.
    script << "#!/bin/sh\n"
           << "out='" << dir_.string() << "'\n"
           << "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
           << "streams=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
           << "for a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\"; done > \"$out/argv.tmp\"\n"
           << "{ echo $streams | tr ' ' '\\n'\n"
           << "  cut -d' ' -f6 /proc/$$/stat; echo $$; echo $PPID; echo \"$fds\"\n"
           << "} > \"$out/info.tmp\"\n"
           << "mv \"$out/info.tmp\" \"$out/info\"\n"
           << "mv \"$out/argv.tmp\" \"$out/argv\"\n";
    script.close();
    // owner_all gives the owner read, write and execute, which is enough for the kernel to run the
    // file through its #! line.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // Waits (bounded) for the stand-in's record; empty when it never came.
  std::optional<Strings> recorded_argv() {
    auto path = dir_ / "argv";
    // The check polls every 10 ms for at most 1000 tries, roughly ten seconds, because the
    // launched process runs detached and is never waited on.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Strings out;
    std::size_t start = 0;
    // The data is split on NUL. The script terminates every element with NUL, so no partial
    // element is left over, and an empty argument still yields an empty string.
    for (std::size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
      out.push_back(data.substr(start, end - start));
    return out;
  }

  // This reads without waiting. It is only valid after recorded_argv succeeded, which the script's
  // rename order guarantees is enough.
  Strings info_lines() {
    std::ifstream in(dir_ / "info");
    Strings lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  std::string script_;
};

TEST_F(StandInOpener, DefaultHandlerGetsThePathAsOneArgument) {
  const std::string path = "https://example.com/a b?q=$(touch pwned)&x='y'";
  auto launched = launch_detached(open_command(Opener{script_}, path, std::nullopt));
  ASSERT_TRUE(launched) << scope_error_text(launched.error());
  auto argv = recorded_argv();
  ASSERT_TRUE(argv);
  // Element 0 is the script's own path, because /bin/sh receives it as $0.
  EXPECT_EQ(*argv, (Strings{script_, path}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(StandInOpener, RunsDetached) {
  // A descriptor without close-on-exec, as another part of the application might hold.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // F_DUPFD returns the lowest free descriptor at or above 60 and does not set close-on-exec. The
  // copy therefore stays inheritable, under a number unlikely to collide with the child's own
  // descriptors.
  int high = ::fcntl(leaked, F_DUPFD, 60);
  ::close(leaked);
  ASSERT_GE(high, 60);

  // high is still open during the launch, so it reaches the opener only if launch_detached fails
  // to close inherited descriptors. It is closed immediately afterwards.
  auto launched = launch_detached({script_, "x"});
  ::close(high);
  ASSERT_TRUE(launched) << scope_error_text(launched.error());
  ASSERT_TRUE(recorded_argv());
  auto info = info_lines();
  // Seven lines, in the order write_script records them.
  ASSERT_EQ(info.size(), 7u);
  EXPECT_EQ(info[0], "/dev/null");
  EXPECT_EQ(info[1], "/dev/null");
  EXPECT_EQ(info[2], "/dev/null");
  // info[3] is the session id and info[4] is the pid. They are equal only when the process leads
  // its own session.
  EXPECT_EQ(info[3], info[4]) << "the opener leads its own session";
  EXPECT_NE(info[5], std::to_string(::getpid())) << "the opener is not our child";
  std::istringstream fds(info[6]);
  // Each descriptor number listed by the opener is compared against high.
  for (std::string fd; fds >> fd;) EXPECT_NE(fd, std::to_string(high)) << "descriptor leaked into the opener";
}

TEST_F(StandInOpener, NamedApplicationRunsItsProgramFromPath) {
  auto firefox = write_script("firefox");
  // dir_ is prepended to PATH so its firefox script wins the lookup. PATH is restored right after
  // the launch, before any ASSERT can return early and leave it changed.
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir_.string() + ":" + saved).c_str(), 1);
  auto launched = launch_detached(open_command(Opener::platform_default(), "https://example.com", OpenProgram::Firefox));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(launched) << scope_error_text(launched.error());
  auto argv = recorded_argv();
  ASSERT_TRUE(argv);
  // Element 0 is the full path found on PATH, not the bare name.
  EXPECT_EQ(*argv, (Strings{firefox, "https://example.com"}));
}

// The failure is reported by launch_detached itself. A missing file gives os error 2, a file
// without execute permission gives 13, and a bare name not found on PATH gives 2 again.
TEST_F(StandInOpener, FailureToStartIsScopeIoFailure) {
  struct Case {
    std::string program;
    std::string text;
  };
  auto not_executable = dir_ / "plain-file";
  // The file is written without changing its permissions, so it has no execute bit.
  std::ofstream(not_executable) << "data";
  const Case cases[] = {
      {(dir_ / "missing").string(), "Scoped shell IO error: No such file or directory (os error 2)"},
      {not_executable.string(), "Scoped shell IO error: Permission denied (os error 13)"},
      {"qb-no-such-program-anywhere", "Scoped shell IO error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto launched = launch_detached({c.program, "x"});
    ASSERT_FALSE(launched) << c.program;
    EXPECT_EQ(scope_error_text(launched.error()), c.text);
  }
}

// Runs handle_open and returns the answer: "ok: <json>" or "error: <json>".
std::string run_open(const ShellScope& scope, const Opener& opener, Json body) {
  // handle_open answers through the resolver callback, which stores the response here. If
  // handle_open returns without calling back, the result is "no answer".
  std::optional<CommandResponse> answer;
  CommandResolver resolver("main", "plugin:shell|open", 1, 2, [&](CommandResponse response) { answer = response; });
  Invocation inv{CommandRequest{"plugin:shell|open", 1, 2, std::move(body), {}}, "open", "main", nullptr, resolver};
  handle_open(std::move(inv), scope, opener);
  if (!answer) return "no answer";
  if (const auto* success = std::get_if<CommandSuccess>(&*answer))
    return "ok: " + dump_json(std::get<Json>(success->body));
  // A failure's value is read as a string, which the refusal tests compare verbatim.
  return "error: " + std::get<CommandFailure>(*answer).value.get<std::string>();
}

// A failed build is recorded as a test failure, and the test continues with a default-constructed
// ShellScope.
ShellScope scope_from(const char* settings) {
  auto scope = ShellScope::from_settings(*parse_json(settings), {});
  EXPECT_TRUE(scope);
  return scope ? std::move(*scope) : ShellScope{};
}

TEST_F(StandInOpener, OpenCommandOpensWithTheNamedApplication) {
  auto scope = scope_from(R"({"open": true})");
  const Opener opener{script_, Opener::NamedApplication::ApplicationFlag};
  // "with" is matched case-insensitively and sent to the opener as the display name after "-a".
  EXPECT_EQ(run_open(scope, opener, {{"path", "mailto:me@example.com"}, {"with", "SAFARI"}}), "ok: null");
  auto argv = recorded_argv();
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (Strings{script_, "mailto:me@example.com", "-a", "Safari"}));
}

TEST_F(StandInOpener, OpenCommandWithDefaultHandler) {
  auto scope = scope_from(R"({"open": true})");
  // A null "with" selects the default handler, so only the path follows the program.
  EXPECT_EQ(run_open(scope, Opener{script_}, {{"path", "https://example.com"}, {"with", nullptr}}), "ok: null");
  auto argv = recorded_argv();
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (Strings{script_, "https://example.com"}));
}

TEST(OpenCommandRefusals, Table) {
  // The opener would fail if it were ever started, so none of these reaches it.
  const Opener opener{"/nonexistent/opener", Opener::NamedApplication::ApplicationFlag};
  auto open_true = scope_from(R"({"open": true})");
  auto open_https = scope_from(R"({"open": "^https://"})");
  // Null settings leave opening disabled.
  auto closed = scope_from("null");
  struct Case {
    const ShellScope* scope;
    Json body;
    std::string answer;
  };
  // Decoding errors in with or path come first, then the open pattern, then whether opening is
  // enabled. The last case passes every check and reaches the launch, which fails on the
  // nonexistent opener; that shows the earlier refusals happened before any start.
  const Case cases[] = {
      {&open_true, {{"path", "https://example.com"}, {"with", "notepad"}},
       "error: invalid args `with` for command `open`: unknown program notepad"},
      {&open_true, {{"path", "https://example.com"}, {"with", 3}},
       "error: invalid args `with` for command `open`: invalid type: integer `3`, expected a string"},
      {&open_true, {{"with", "safari"}}, "error: invalid args `path` for command `open`: command open missing required key path"},
      {&open_true, {{"path", "/etc/passwd"}},
       "error: Scoped command argument at position 0 was found, but failed regex validation "
       "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"},
      {&open_https, {{"path", "http://example.com"}},
       "error: Scoped command argument at position 0 was found, but failed regex validation ^https://"},
      {&closed, {{"path", "https://example.com"}},
       "error: Opening paths and URLs is not enabled in the shell scope (the shell configuration's \"open\" setting "
       "is false or absent)"},
      {&open_true, {{"path", "https://example.com"}},
       "error: Scoped shell IO error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_open(*c.scope, opener, c.body), c.answer) << c.body.dump();
}

}  // namespace
}  // namespace qb
