#pragma once
// One client connection with its two threads: the reader connects, performs the opening
// handshake and then delivers every incoming item to the page's channel in order; the writer
// sends the page's frames and the automatic answers one at a time and answers each send once
// its frame is flushed. A blocked page channel or a peer that stops reading holds up only the
// connection concerned.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bridge/api/channel.hpp"
#include "bridge/api/command.hpp"
#include "capabilities/websocket/receiver.hpp"
#include "capabilities/websocket/socket_io.hpp"
#include "capabilities/websocket/socket_table.hpp"
#include "capabilities/websocket/socket_url.hpp"

namespace qb::websocket {

inline constexpr const char* kClosedConnectionText = "Trying to work with closed connection";
inline constexpr const char* kSendAfterClosingText = "WebSocket protocol error: Sending after closing is not allowed";

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Setup {
    ConnectionId id = 0;
    SocketUrl url;
    std::uint16_t port = 0;
    SocketOptions options;
    Channel channel;
    CommandResolver connect_answer;  // answered with the id, or the failure text
    std::shared_ptr<SocketTable> table;
    std::shared_ptr<StopSignal> stop;
  };

  explicit Connection(Setup setup);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Starts both threads; each keeps the connection alive while it runs. Throws when a thread
  // cannot be created (nothing is left running then).
  void start();

  // Queues one message for the peer; `answer` receives null once the frame is flushed, or the
  // failure text.
  void send(SocketMessage message, CommandResolver answer);

  // Application exit: nothing more is delivered and both threads are woken to end.
  void abort();

  bool finished() const { return reader_done_.load() && writer_done_.load(); }
  // Call only when finished() (or when giving up on the threads, with detach()).
  void join();
  void detach();

  ConnectionId id() const { return setup_.id; }

 private:
  struct Outgoing {
    std::string frame;
    bool is_close = false;
    std::optional<CommandResolver> answer;  // empty for automatic answers
  };

  void run_reader();
  void run_writer();
  void write_frames();
  Result<void> establish();
  // Reads frames until the connection ends; returns the text to deliver last, if any.
  std::optional<std::string> read_messages();
  // Ensures the buffer holds more bytes: false at end of stream, or the I/O failure text.
  Result<bool> fill();
  void deliver(Json value);
  // Marks the connection ended (sends then fail with `send_error`) and shuts the socket.
  void end_connection(const std::string& send_error);

  Setup setup_;
  std::thread reader_, writer_;
  std::atomic<bool> reader_done_{false}, writer_done_{false};

  // Reader-only state.
  std::string buffer_;
  std::size_t buffer_pos_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  UniqueFd socket_;  // set once connected; closed when the connection is destroyed
  bool open_ = false;
  bool reader_ended_ = false;
  bool aborted_ = false;
  SocketState state_ = SocketState::Active;
  std::string terminal_error_ = kClosedConnectionText;  // what sends get once the reader ended
  std::optional<Outgoing> unfinished_;  // the rest of a frame a send began writing
  std::optional<Outgoing> automatic_;   // the latest pong or close answer, sent before queued frames
  std::deque<Outgoing> queue_;
  bool writing_ = false;  // someone is writing to the socket (the writer, or a send)
  bool close_written_ = false;
};

}  // namespace qb::websocket
