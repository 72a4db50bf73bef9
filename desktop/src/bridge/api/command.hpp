#pragma once
// The records of one call and its one answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "support/headers.hpp"
#include "support/json.hpp"

namespace qb {

using CallbackId = std::uint32_t;

struct ByteBody {
  std::string bytes;
  bool operator==(const ByteBody&) const = default;
};

// A call's arguments or an answer's value: JSON, or raw bytes.
using CommandBody = std::variant<Json, ByteBody>;

struct CommandRequest {
  std::string cmd;
  CallbackId callback = 0;
  CallbackId error = 0;
  CommandBody body = Json();
  Headers headers;
};

struct CommandSuccess {
  CommandBody body;
};
struct CommandFailure {
  Json value;
};
using CommandResponse = std::variant<CommandSuccess, CommandFailure>;

// Answers one request exactly once, from any thread. Copies share the one slot; answers after
// the first are dropped.
class CommandResolver {
 public:
  using Answer = std::function<void(CommandResponse)>;

  CommandResolver(std::string window_label, std::string cmd, CallbackId callback, CallbackId error, Answer answer);

  void resolve(Json value) const { respond(CommandSuccess{std::move(value)}); }
  void resolve_bytes(std::string bytes) const { respond(CommandSuccess{ByteBody{std::move(bytes)}}); }
  void reject(Json value) const { respond(CommandFailure{std::move(value)}); }
  void reject(std::string text) const { respond(CommandFailure{Json(std::move(text))}); }
  void reject(const char* text) const { reject(std::string(text)); }
  void respond(CommandResponse response) const;

  bool answered() const;
  const std::string& window_label() const { return state_->window_label; }
  const std::string& cmd() const { return state_->cmd; }
  CallbackId callback() const { return state_->callback; }
  CallbackId error() const { return state_->error; }

 private:
  struct State {
    std::string window_label;
    std::string cmd;
    CallbackId callback;
    CallbackId error;
    mutable std::mutex mutex;
    Answer answer;  // emptied by the first answer
  };
  std::shared_ptr<State> state_;
};

}  // namespace qb
