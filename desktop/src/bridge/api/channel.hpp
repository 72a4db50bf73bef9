#pragma once
// Native side of a page Channel: sends any number of later messages to one page callback.
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/api/command.hpp"

namespace qb {

// Delivers channel messages to pages; implemented by the bridge.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Queues `body` for the channel's page. May block the calling thread while too many of this
  // channel's messages are undelivered (never call it on the main thread); returns false when
  // the page that owns the channel is gone, in which case the message is dropped.
  virtual bool send(CallbackId channel, const std::string& window_label, CommandBody body) = 0;
};

class Channel {
 public:
  Channel(CallbackId id, std::string window_label, std::shared_ptr<ChannelSink> sink)
      : id_(id), window_label_(std::move(window_label)), sink_(std::move(sink)) {}

  CallbackId id() const { return id_; }
  const std::string& window_label() const { return window_label_; }

  bool send(Json value) const { return sink_->send(id_, window_label_, std::move(value)); }
  bool send_bytes(std::string bytes) const { return sink_->send(id_, window_label_, ByteBody{std::move(bytes)}); }

 private:
  CallbackId id_;
  std::string window_label_;
  std::shared_ptr<ChannelSink> sink_;
};

}  // namespace qb
