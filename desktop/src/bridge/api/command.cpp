/*
 * Resolver state sits in one shared block, so every copy answers the same request. The first
 * respond takes the answer function out under the mutex, and later calls find it empty.
 */
#include "bridge/api/command.hpp"

namespace qb {

CommandResolver::CommandResolver(std::string window_label, std::string cmd, CallbackId callback, CallbackId error,
                                 Answer answer)
    : state_(std::make_shared<State>()) {
  state_->window_label = std::move(window_label);
  state_->cmd = std::move(cmd);
  state_->callback = callback;
  state_->error = error;
  state_->answer = std::move(answer);
}

void CommandResolver::respond(CommandResponse response) const {
  Answer answer;
  {
    std::lock_guard lock(state_->mutex);
    answer = std::move(state_->answer);
    state_->answer = nullptr;
  }
  // The answer runs after the lock is released, so an answer that calls answered() or respond() on
  // a copy does not block on the mutex.
  if (answer) answer(std::move(response));
}

bool CommandResolver::answered() const {
  std::lock_guard lock(state_->mutex);
  return !state_->answer;
}

}  // namespace qb
