/*
 * Tests the `ChannelHub`, which batches channel messages into delivery scripts for a page, through
 * a fake host. The host holds posted tasks and each script's completion callback until the test
 * releases them. That lets the tests step through the cycle: send, run posted work, see a script,
 * finish it, then see the next batch. They check batch order and size, byte payloads fetched by
 * id, back-pressure on senders, and cleanup when the page or window goes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/channels.hpp"
#include "support/text.hpp"

namespace qb {
namespace {

// Records evaluated scripts; `done` callbacks are held until the test releases them, like a
// page that has not run its delivery script yet.
struct FakeHost : ChannelHost {
  // This is captured when the host is built, so the test's own thread counts as the main thread.
  std::thread::id main = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> scripts;
  // These are held so that a batch stays "in the page" until `finish_scripts` releases it.
  std::vector<std::function<void()>> pending_done;
  bool window_exists = true;

  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
  }
  // Delays are not waited for: run_posted() runs these tasks too.
  void post_to_main_after(std::chrono::milliseconds, std::function<void()> task) override {
    post_to_main(std::move(task));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main; }
  bool evaluate_in_window(const std::string&, const std::string& script, std::function<void()> done) override {
    if (!window_exists) return false;
    scripts.push_back(script);
    pending_done.push_back(std::move(done));
    return true;
  }
  void run_posted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      // The queue is swapped out under the lock and run without it. Tasks can then post again, and
      // those tasks wait for the next `run_posted`.
      tasks.swap(posted);
    }
    for (auto& task : tasks) task();
  }
  void finish_scripts() {
    // The callbacks are moved out first, so any script a callback evaluates lands in a fresh
    // pending list.
    auto done = std::move(pending_done);
    pending_done.clear();
    for (auto& d : done)
      if (d) d();
  }
};

TEST(Channels, BatchesKeepOrderAndEmbedJsonValues) {
  FakeHost host;
  auto hub = std::make_shared<ChannelHub>(host, "chain");
  hub->page_changed("main");
  auto sink = hub->sink_for_current_page("main");
  Channel channel(7, "main", sink);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel.send(Json{{"i", i}}));
  host.run_posted();
  ASSERT_EQ(host.scripts.size(), 1u);
  // A script has the form `chain([[channel, kind, [values...]], ...]);`. Kind 0 carries JSON
  // values, embedded as JSON, and all three sends arrive in one batch.
  EXPECT_EQ(host.scripts[0], R"(chain([[7,0,[{"i":0},{"i":1},{"i":2}]]]);)");
  // Messages sent while a batch is in the page wait for it, then go in the next one.
  ASSERT_TRUE(channel.send(Json("later")));
  host.run_posted();
  // No new script appears while the first batch is still pending in the page.
  EXPECT_EQ(host.scripts.size(), 1u);
  host.finish_scripts();
  host.run_posted();
  ASSERT_EQ(host.scripts.size(), 2u);
  EXPECT_EQ(host.scripts[1], R"(chain([[7,0,["later"]]]);)");
}

TEST(Channels, AFullBatchIsHandedOverWhileThePageRunsThePreviousOne) {
  FakeHost host;
  auto hub = std::make_shared<ChannelHub>(host, "chain");
  hub->page_changed("main");
  Channel channel(7, "main", hub->sink_for_current_page("main"));
  // With a batch limit of L, this sends 2L+1 values, numbered 0 to 2L.
  const std::size_t total = 2 * ChannelHub::kBatchLimit + 1;
  for (std::size_t i = 0; i < total; ++i) ASSERT_TRUE(channel.send(Json(i)));
  host.run_posted();
  host.run_posted();
  // Two full batches are in the page; the last message waits for one of them.
  ASSERT_EQ(host.scripts.size(), 2u);
  host.finish_scripts();
  host.run_posted();
  ASSERT_EQ(host.scripts.size(), 3u);
  EXPECT_EQ(host.scripts[2], "chain([[7,0,[" + std::to_string(total - 1) + "]]]);");
  EXPECT_NE(host.scripts[1].find("[7,0,[" + std::to_string(ChannelHub::kBatchLimit) + ","), std::string::npos);
}

TEST(Channels, RunsFollowTheSendingOrderAcrossChannelsAndKinds) {
  FakeHost host;
  auto hub = std::make_shared<ChannelHub>(host, "chain");
  hub->page_changed("main");
  auto sink = hub->sink_for_current_page("main");
  Channel seven(7, "main", sink), eight(8, "main", sink);
  ASSERT_TRUE(seven.send(Json(1)));
  ASSERT_TRUE(seven.send(Json(2)));
  ASSERT_TRUE(eight.send(Json(3)));
  ASSERT_TRUE(seven.send_bytes("x"));
  ASSERT_TRUE(seven.send(Json(4)));
  host.run_posted();
  ASSERT_EQ(host.scripts.size(), 1u);
  const std::string& script = host.scripts[0];
  // Kind 1 marks a byte payload.
  auto bytes_at = script.find("[7,1,[");
  ASSERT_NE(bytes_at, std::string::npos);
  // Consecutive sends of the same channel and kind merge into one run. A different channel or kind
  // starts a new run, and runs keep the sending order, so channel 7 appears twice around the
  // bytes.
  EXPECT_EQ(script.substr(0, bytes_at), R"(chain([[7,0,[1,2]],[8,0,[3]],)");
  EXPECT_EQ(script.substr(script.find(']', bytes_at)), R"(]],[7,0,[4]]]);)");
}

TEST(Channels, BytesAreFetchedOnceThenGone) {
  FakeHost host;
  auto hub = std::make_shared<ChannelHub>(host, "chain");
  hub->page_changed("main");
  Channel channel(9, "main", hub->sink_for_current_page("main"));
  ASSERT_TRUE(channel.send_bytes(std::string("\x00\xff", 2)));
  host.run_posted();
  ASSERT_EQ(host.scripts.size(), 1u);
  // The script carries an id for a byte payload, not the bytes themselves. The page has to fetch
  // them with the Bridge-Channel-Id header.
  auto start = host.scripts[0].find("[9,1,[") + 6;
  std::string data_id = host.scripts[0].substr(start, host.scripts[0].find(']', start) - start);
  auto first = hub->fetch({{"Bridge-Channel-Id", data_id}});
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<ByteBody>(*first).bytes, std::string("\x00\xff", 2));
  // A fetch removes the data, so a second fetch with the same id finds nothing.
  EXPECT_EQ(hub->fetch({{"Bridge-Channel-Id", data_id}}).error(), "data not found");
  EXPECT_EQ(hub->fetch({}).error(), "missing channel id header");
  // An id that is not valid gives the same error as a missing header.
  EXPECT_EQ(hub->fetch({{"Bridge-Channel-Id", "x"}}).error(), "missing channel id header");
}

TEST(Channels, SendersWaitForTheSlowPageAndAreReleasedWhenItGoes) {
  FakeHost host;
  auto hub = std::make_shared<ChannelHub>(host, "chain");
  hub->page_changed("main");
  Channel channel(3, "main", hub->sink_for_current_page("main"));
  std::atomic<int> sent{0};
  std::atomic<bool> last_result{true};
  std::thread producer([&] {
    for (std::size_t i = 0; i < ChannelHub::kChannelBacklogLimit + 10; ++i) {
      if (!channel.send(Json(i))) {
        last_result = false;
        return;
      }
      ++sent;
    }
  });
  // The producer stops at the backlog limit while the page delivers nothing.
  for (int i = 0; i < 200 && sent < static_cast<int>(ChannelHub::kChannelBacklogLimit); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), static_cast<int>(ChannelHub::kChannelBacklogLimit));
  // The page navigates away: the waiting sender is released and told the page is gone.
  hub->page_changed("main");
  producer.join();
  EXPECT_FALSE(last_result.load());
  EXPECT_FALSE(channel.send(Json(1)));
  EXPECT_EQ(hub->queued_data_count(), 0u);
}

TEST(Channels, AWindowThatIsGoneDropsItsQueuedData) {
  FakeHost host;
  auto hub = std::make_shared<ChannelHub>(host, "chain");
  hub->page_changed("main");
  Channel channel(3, "main", hub->sink_for_current_page("main"));
  ASSERT_TRUE(channel.send_bytes("abc"));
  host.run_posted();
  EXPECT_EQ(hub->queued_data_count(), 1u);
  // Destroying the window drops its undelivered byte payloads, and its channels stop accepting
  // sends.
  hub->window_destroyed("main");
  EXPECT_EQ(hub->queued_data_count(), 0u);
  EXPECT_FALSE(channel.send(Json(1)));
}

}  // namespace
}  // namespace qb
