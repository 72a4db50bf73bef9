#pragma once
// Test helpers for the websocket capability: a node peer as a child process, a recording
// channel sink, a small application handle and invocations with recorded answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/api/capability.hpp"
#include "support/inline_app.hpp"

extern char** environ;

namespace qb::websocket::testing {

using namespace std::chrono_literals;

// Every wait in these tests is bounded by this; nothing asserts on elapsed time.
inline constexpr auto kWait = 20s;

// A node script started as a child process; it prints "PORT <n>" once listening and is killed
// when this object goes.
class PeerProcess {
 public:
  explicit PeerProcess(const std::string& script) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_strings = {"NODE_PATH=/usr/share/nodejs"};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 10) != "NODE_PATH=") env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string node = QB_NODE;
    std::vector<char*> argv = {node.data(), const_cast<char*>(script.c_str()), nullptr};
    if (posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start node");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdout_ = out[0];
    stdin_ = in[1];
    auto line = read_line();
    if (!line || line->rfind("PORT ", 0) != 0) throw std::runtime_error("peer did not report its port");
    port_ = std::stoi(line->substr(5));
  }
  ~PeerProcess() {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    ::close(stdout_);
    ::close(stdin_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "ws://127.0.0.1:" + std::to_string(port_) + path; }
  void write_line(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(stdin_, text.data(), text.size());
  }
  // The next line the peer prints, waiting at most kWait.
  std::optional<std::string> read_line() {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (true) {
      if (auto at = pending_.find('\n'); at != std::string::npos) {
        std::string line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[256];
      ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1, stdin_ = -1, port_ = 0;
  std::string pending_;
};

// Records every channel message; can hold the senders of one channel back, like a page that
// does not keep up.
class RecordingSink : public ChannelSink {
 public:
  bool send(CallbackId channel, const std::string&, CommandBody body) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !blocked_.contains(channel); });
    messages_[channel].push_back(std::move(std::get<Json>(body)));
    changed_.notify_all();
    return true;
  }

  // Waits until channel `id` has at least `count` messages; returns what it has by then.
  std::vector<Json> wait_for(CallbackId id, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return messages_[id].size() >= count; });
    return messages_[id];
  }
  // The channel's `index`-th message (from 0), waiting for it at most kWait.
  std::optional<Json> wait_message(CallbackId id, std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return messages_[id].size() > index; });
    if (messages_[id].size() <= index) return std::nullopt;
    return messages_[id][index];
  }
  // Type and length of the `index`-th message's data, read in place (large messages are not
  // copied).
  std::pair<std::string, std::size_t> wait_message_shape(CallbackId id, std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return messages_[id].size() > index; });
    if (messages_[id].size() <= index) return {"<nothing arrived>", 0};
    const Json& message = messages_[id][index];
    if (!message.is_object()) return {message.dump(), 0};
    return {message.value("type", ""), message["data"].size()};
  }
  std::vector<Json> messages(CallbackId id) {
    std::lock_guard lock(mutex_);
    return messages_[id];
  }
  void set_blocked(CallbackId channel, bool blocked) {
    std::lock_guard lock(mutex_);
    if (blocked) blocked_.insert(channel);
    else blocked_.erase(channel);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<CallbackId, std::vector<Json>> messages_;
  std::set<CallbackId> blocked_;
};

// Records what the capability sends on channels.
class TestApp : public test::InlineApp {
 public:
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ChannelSink> channel_sink() override { return sink; }
};

// The one answer of a call, waited for with a bound.
class AnswerSlot {
 public:
  void set(CommandResponse response) {
    std::lock_guard lock(state_->mutex);
    state_->response = std::move(response);
    state_->ready.notify_all();
  }
  std::optional<CommandResponse> wait() const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, kWait, [&] { return state_->response.has_value(); });
    return state_->response;
  }
  bool answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->response.has_value();
  }
  // The success value; a failure or no answer fails the calling test.
  Json value() const {
    auto response = wait();
    if (!response) return Json("<no answer>");
    if (auto* success = std::get_if<CommandSuccess>(&*response)) return std::get<Json>(success->body);
    return Json::object({{"failure", std::get<CommandFailure>(*response).value}});
  }
  // The failure text, or a marker that makes comparisons fail.
  std::string error() const {
    auto response = wait();
    if (!response) return "<no answer>";
    if (auto* failure = std::get_if<CommandFailure>(&*response)) return failure->value.get<std::string>();
    return "<success: " + dump_json(std::get<Json>(std::get<CommandSuccess>(*response).body)) + ">";
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<CommandResponse> response;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `command` of `capability` with `payload` as a page on window "main" would.
inline AnswerSlot invoke(Capability& capability, TestApp& app, const std::string& command, Json payload) {
  AnswerSlot slot;
  CommandRequest request;
  request.cmd = "plugin:websocket|" + command;
  request.body = std::move(payload);
  CommandResolver resolver("main", request.cmd, 1, 2, [slot](CommandResponse response) mutable { slot.set(std::move(response)); });
  Invocation inv{std::move(request), command, "main", &app, std::move(resolver)};
  auto it = capability.commands.find(command);
  if (it == capability.commands.end()) throw std::runtime_error("no command " + command);
  it->second.run(std::move(inv));
  return slot;
}

}  // namespace qb::websocket::testing
