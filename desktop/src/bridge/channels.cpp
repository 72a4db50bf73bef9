/*
 * Queues channel messages per window and delivers them in batches. A sender goes through a
 * PageSink into send, which appends to the window's pending deque and counts the message in its
 * channel's backlog. schedule_flush_locked then posts flush to the main thread. flush turns
 * pending messages into one delivery script and parks byte bodies in data_, where fetch removes
 * them later. The engine's done callback and fetch each release backlog, which wakes blocked
 * senders. Each window's generation counter invalidates sinks, callbacks and waiting senders once
 * page_changed or window_destroyed drops the page.
 */
#include "bridge/channels.hpp"

#include <optional>

#include "support/random.hpp"
#include "support/text.hpp"

namespace qb {

class ChannelHub::PageSink : public ChannelSink {
 public:
  // The sink keeps the generation that was current when it was made. The weak hub lets a sink
  // outlive the hub; in that case send returns false.
  PageSink(std::weak_ptr<ChannelHub> hub, std::uint64_t generation) : hub_(std::move(hub)), generation_(generation) {}

  bool send(CallbackId channel, const std::string& window_label, CommandBody body) override {
    auto hub = hub_.lock();
    // A hub that is gone and a page that has changed both report as a dropped message.
    return hub && hub->send(window_label, generation_, channel, std::move(body));
  }

 private:
  std::weak_ptr<ChannelHub> hub_;
  std::uint64_t generation_;
};

ChannelHub::ChannelHub(ChannelHost& host, std::string delivery_chain_name)
    : host_(host), delivery_chain_name_(std::move(delivery_chain_name)) {}

std::shared_ptr<ChannelSink> ChannelHub::sink_for_current_page(const std::string& label) {
  std::lock_guard lock(mutex_);
  // operator[] creates the window's entry on first use, starting at generation 0.
  return std::make_shared<PageSink>(weak_from_this(), windows_[label].generation);
}

bool ChannelHub::send(const std::string& label, std::uint64_t generation, CallbackId channel, CommandBody body) {
  std::unique_lock lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.generation != generation) return false;
  // The main thread must never wait for itself; everywhere else the backlog limit applies.
  if (!host_.on_main_thread()) {
    // The wait ends when the channel's backlog drops below the limit, or when the page is gone or
    // replaced. In the second case the message is refused below, not queued.
    room_.wait(lock, [&] {
      auto current = windows_.find(label);
      if (current == windows_.end() || current->second.generation != generation) return true;
      auto count = current->second.backlog.find(channel);
      return count == current->second.backlog.end() || count->second < kChannelBacklogLimit;
    });
    // The map may have changed while the lock was released during the wait, so the iterator is
    // looked up again and the generation is rechecked.
    it = windows_.find(label);
    if (it == windows_.end() || it->second.generation != generation) return false;
  }
  WindowQueue& queue = it->second;
  queue.pending.push_back(Item{channel, std::move(body)});
  // This count falls again only after delivery: in the done callback for JSON messages and in
  // fetch for byte messages.
  ++queue.backlog[channel];
  schedule_flush_locked(label, queue);
  return true;
}

void ChannelHub::schedule_flush_locked(const std::string& label, WindowQueue& queue, bool after_delivery) {
  // At most one flush is posted at a time, and at most kBatchesInFlight scripts may be waiting on
  // the engine.
  if (queue.flush_scheduled || queue.pending.empty() || queue.batches_in_flight >= kBatchesInFlight) return;
  bool full = queue.pending.size() >= kBatchLimit;
  // While the page runs a batch, the next one waits to fill up.
  if (queue.batches_in_flight > 0 && !full) return;
  queue.flush_scheduled = true;
  auto flush = [weak = weak_from_this(), label] {
    if (auto hub = weak.lock()) hub->flush(label);
  };
  auto since = std::chrono::steady_clock::now() - queue.last_delivery;
  // Spacing applies only when called after a delivery. If the last delivery began 0.3 ms ago, the
  // flush is posted after ceil(0.7 ms) = 1 ms. A new message for an idle page is posted
  // immediately.
  if (full || !after_delivery || since >= kMinDeliveryInterval) return host_.post_to_main(std::move(flush));
  host_.post_to_main_after(
      std::chrono::ceil<std::chrono::milliseconds>(kMinDeliveryInterval - since), std::move(flush));
}

void ChannelHub::release_backlog_locked(WindowQueue& queue, CallbackId channel) {
  auto count = queue.backlog.find(channel);
  if (count == queue.backlog.end()) return;
  if (--count->second == 0) queue.backlog.erase(count);
}

// The script hands the page runs of consecutive messages of one channel, in sending order:
// [channelId, 0, [json values...]] or [channelId, 1, [data ids...]] for bytes, which the page
// fetches from the data queue.
void ChannelHub::flush(const std::string& label) {
  // For channel 7 with JSON values 1 and 2, then channel 9 with bytes, the script is
  // name([[7,0,[1,2]],[9,1,[id]]]);, where id is the parked data id.
  std::string script;
  std::uint64_t generation;
  // Only JSON messages are released when the engine finishes. Byte messages stay counted until the
  // page fetches them.
  std::vector<CallbackId> delivered_json;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    WindowQueue& queue = it->second;
    // The flag is cleared before checking for messages, so a later send can post a new flush even
    // when this one finds nothing pending.
    queue.flush_scheduled = false;
    if (queue.pending.empty()) return;
    generation = queue.generation;
    // `name([...]);` and nothing more: the engine's fast path for such scripts reads the literal
    // as JSON. A page without the delivery function (none of ours) gets a ReferenceError.
    script = delivery_chain_name_ + "([";
    std::optional<std::pair<CallbackId, bool>> run;  // channel and whether it carries bytes
    for (std::size_t count = 0; !queue.pending.empty() && count < kBatchLimit; ++count) {
      Item item = std::move(queue.pending.front());
      queue.pending.pop_front();
      bool bytes = std::holds_alternative<ByteBody>(item.body);
      if (run && run->first == item.channel && run->second == bytes) {
        script += ',';
      } else {
        // A change of channel, or of JSON versus bytes, closes the previous run and opens a new
        // one.
        if (run) script += "]],";
        run.emplace(item.channel, bytes);
        script += '[' + std::to_string(item.channel) + (bytes ? ",1,[" : ",0,[");
      }
      if (auto* json = std::get_if<Json>(&item.body)) {
        script += dump_json(*json);
        delivered_json.push_back(item.channel);
      } else {
        // A fresh id never replaces data that is still waiting to be fetched.
        std::uint32_t data_id;
        do data_id = random_u32();
        while (data_.count(data_id));
        // Each entry records the label, generation and channel, so fetch can release the right
        // backlog only if the page is still the same.
        data_[data_id] = QueuedData{std::get<ByteBody>(std::move(item.body)), label, generation, item.channel};
        script += std::to_string(data_id);
      }
    }
    script += "]]]);";
    // The in-flight count is raised before the next schedule call, so that call sees this batch as
    // running and posts again only for a full batch.
    ++queue.batches_in_flight;
    queue.last_delivery = std::chrono::steady_clock::now();
    // A full batch already waiting is built while the page runs this one.
    schedule_flush_locked(label, queue);
  }
  // The callback keeps the generation, so a batch finishing after the page changed does not touch
  // the new page's counters.
  auto done = [weak = weak_from_this(), label, generation, delivered = std::move(delivered_json)] {
    auto hub = weak.lock();
    if (!hub) return;
    std::lock_guard lock(hub->mutex_);
    auto it = hub->windows_.find(label);
    if (it == hub->windows_.end() || it->second.generation != generation) return;
    --it->second.batches_in_flight;
    for (CallbackId channel : delivered) hub->release_backlog_locked(it->second, channel);
    hub->room_.notify_all();
    hub->schedule_flush_locked(label, it->second, true);
  };
  // A window that cannot evaluate the script is treated as destroyed, which drops its queue and
  // releases its senders.
  if (!host_.evaluate_in_window(label, script, done)) window_destroyed(label);
}

void ChannelHub::drop_page_locked(const std::string& label, WindowQueue& queue) {
  queue.pending.clear();
  queue.backlog.clear();
  queue.flush_scheduled = false;
  queue.batches_in_flight = 0;
  // Raising the generation makes old PageSinks, pending done callbacks and senders in the wait see
  // a mismatch and give up.
  ++queue.generation;
  // Parked data of every generation for this label is discarded, so later fetches of those ids
  // fail with "data not found".
  std::erase_if(data_, [&](const auto& entry) { return entry.second.label == label; });
}

void ChannelHub::page_changed(const std::string& label) {
  std::lock_guard lock(mutex_);
  // operator[] also creates a queue for a label that was not known yet; its generation becomes 1.
  drop_page_locked(label, windows_[label]);
  room_.notify_all();
}

void ChannelHub::window_destroyed(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    drop_page_locked(label, it->second);
    windows_.erase(it);
  }
  room_.notify_all();
}

Result<CommandBody> ChannelHub::fetch(const Headers& headers) {
  auto header = find_header(headers, "Bridge-Channel-Id");
  // A missing header, a header that is not visible ASCII, and a header that is not a u32 all
  // produce the same text.
  if (!header || !is_visible_ascii(*header)) return fail("missing channel id header");
  auto id = parse_u32(*header);
  if (!id) return fail("missing channel id header");
  std::lock_guard lock(mutex_);
  auto it = data_.find(*id);
  if (it == data_.end()) return fail("data not found");
  QueuedData entry = std::move(it->second);
  // The entry is removed even when its page has since changed, so each id can be fetched once.
  data_.erase(it);
  // Backlog is released only if the data still belongs to the window's current page.
  // Old-generation data has no counts left to release.
  if (auto window = windows_.find(entry.label); window != windows_.end() && window->second.generation == entry.generation) {
    release_backlog_locked(window->second, entry.channel);
    room_.notify_all();
  }
  return std::move(entry.body);
}

std::size_t ChannelHub::queued_data_count() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

Capability ChannelHub::make_capability() {
  Capability capability;
  capability.name = "__BRIDGE_CHANNEL__";
  capability.commands["fetch"] = CommandSpec{[weak = weak_from_this()](Invocation inv) {
    auto hub = weak.lock();
    // Once the hub is gone, the reply is the same as for an unknown id.
    if (!hub) return inv.resolver.reject("data not found");
    auto body = hub->fetch(inv.request.headers);
    if (!body) return inv.resolver.reject(body.error());
    inv.resolver.respond(CommandSuccess{std::move(*body)});
  }};
  return capability;
}

}  // namespace qb
