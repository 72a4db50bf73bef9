#pragma once
// Helpers for the shell tests: a channel sink that records what reaches the page, invocations
// whose answers are captured, and bounded waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/api/capability.hpp"
#include "capabilities/shell/child_start.hpp"

namespace qb::test {

// Long enough for any child of these tests on a loaded machine; only reached when a test fails.
inline constexpr std::chrono::seconds kPatience{60};

// Records every message sent to any channel, in order.
class RecordingSink : public ChannelSink {
 public:
  bool send(CallbackId channel, const std::string&, CommandBody body) override {
    std::lock_guard lock(mutex_);
    const Json* json = std::get_if<Json>(&body);
    messages_.push_back({channel, json ? *json : Json()});
    changed_.notify_all();
    return true;
  }

  struct Message {
    CallbackId channel;
    Json value;
  };

  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // Events (the JSON values) of one channel, waiting until one of them is "Terminated".
  std::vector<Json> events_until_terminated(CallbackId channel) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return terminated(channel); });
    std::vector<Json> out;
    for (const auto& m : messages_)
      if (m.channel == channel) out.push_back(m.value);
    return out;
  }

  bool wait_for_count(CallbackId channel, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      std::size_t n = 0;
      for (const auto& m : messages_) n += m.channel == channel ? 1 : 0;
      return n >= count;
    });
  }

 private:
  bool terminated(CallbackId channel) const {
    for (const auto& m : messages_)
      if (m.channel == channel && m.value.is_object() && m.value.value("event", "") == "Terminated") return true;
    return false;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;
};

// The one answer of an invocation.
class AnswerSlot {
 public:
  void set(CommandResponse response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
    changed_.notify_all();
  }

  // Waits (bounded) for the answer.
  std::optional<CommandResponse> wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return response_.has_value(); });
    return response_;
  }

  bool answered() const {
    std::lock_guard lock(mutex_);
    return response_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<CommandResponse> response_;
};

inline Invocation make_invocation(const std::string& command, Json payload, std::shared_ptr<ChannelSink> sink,
                                  std::shared_ptr<AnswerSlot> slot, AppHandle* app = nullptr) {
  std::string cmd = "plugin:shell|" + command;
  CommandRequest request{cmd, 1, 2, std::move(payload), {}};
  CommandResolver resolver("main", cmd, 1, 2, [slot](CommandResponse response) { slot->set(std::move(response)); });
  return Invocation{std::move(request), command, "main", app, std::move(resolver), std::move(sink)};
}

// The success value, or the failure value, of an answer (null when it never came).
inline Json success_value(const std::optional<CommandResponse>& response) {
  if (!response) return Json("<no answer>");
  if (const auto* ok = std::get_if<CommandSuccess>(&*response))
    if (const auto* json = std::get_if<Json>(&ok->body)) return *json;
  return Json("<not a JSON success>");
}

inline std::optional<std::string> failure_text(const std::optional<CommandResponse>& response) {
  if (!response) return std::nullopt;
  if (const auto* failure = std::get_if<CommandFailure>(&*response))
    return failure->value.is_string() ? failure->value.get<std::string>() : failure->value.dump();
  return std::nullopt;
}

// A shell command line run as /bin/sh -c <script>.
inline ChildLaunch sh(const std::string& script) {
  ChildLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  return launch;
}

}  // namespace qb::test
