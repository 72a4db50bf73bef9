#include "capabilities/websocket/connection.hpp"

#include <sys/socket.h>

#include "capabilities/websocket/handshake.hpp"
#include "support/random.hpp"
#include "support/text.hpp"

namespace qb::websocket {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

Connection::Connection(Setup setup) : setup_(std::move(setup)) {}

Connection::~Connection() {
  // Threads hold a reference while they run, so by now they have ended or were detached.
  if (reader_.joinable()) reader_.detach();
  if (writer_.joinable()) writer_.detach();
}

void Connection::start() {
  auto self = shared_from_this();
  writer_ = std::thread([self] { self->run_writer(); });
  try {
    reader_ = std::thread([self] { self->run_reader(); });
  } catch (...) {
    // Without a reader the connection never opens: let the writer go and report the failure.
    abort();
    writer_.join();
    reader_done_ = true;
    throw;
  }
}

void Connection::join() {
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

void Connection::detach() {
  if (reader_.joinable()) reader_.detach();
  if (writer_.joinable()) writer_.detach();
}

void Connection::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  if (socket_.valid()) ::shutdown(socket_.get(), SHUT_RDWR);
  wake_.notify_all();
}

void Connection::send(SocketMessage message, CommandResolver answer) {
  OutgoingFrame frame = to_frame(std::move(message));
  if (opcode::is_control(frame.op) && frame.payload.size() > kMaxControlPayload)
    return answer.reject("WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)");
  Outgoing outgoing{encode_client_frame(frame.op, frame.payload, random_u32()), frame.op == opcode::kClose, answer};
  frame.payload.clear();

  std::unique_lock lock(mutex_);
  if (state_ == SocketState::Terminated || reader_ended_ || aborted_) {
    std::string text = terminal_error_;
    lock.unlock();
    return answer.reject(text);
  }
  if (state_ != SocketState::Active) {
    lock.unlock();
    return answer.reject(kSendAfterClosingText);
  }
  // Each send waits for its own frame to be flushed before the writer takes the next one, so
  // only the frame itself ever waits; a limit of zero leaves no room for it.
  if (setup_.options.max_send_queue && *setup_.options.max_send_queue == 0) {
    lock.unlock();
    return answer.reject("Send queue is full");
  }
  if (outgoing.is_close) state_ = SocketState::ClosedByUs;
  if (writing_ || unfinished_ || automatic_ || !queue_.empty()) {
    queue_.push_back(std::move(outgoing));
    wake_.notify_all();
    return;
  }
  // Nothing is waiting: write from here as far as the socket takes it without blocking, and
  // leave only a remainder to the writer thread.
  writing_ = true;
  close_written_ = close_written_ || outgoing.is_close;
  lock.unlock();
  auto sent = send_available(socket_.get(), outgoing.frame);
  lock.lock();
  writing_ = false;
  wake_.notify_all();
  if (sent && *sent < outgoing.frame.size()) {
    outgoing.frame.erase(0, *sent);
    unfinished_ = std::move(outgoing);
    return;
  }
  lock.unlock();
  if (sent) answer.resolve(Json());
  else answer.reject(sent.error());
}

// ---- reader -------------------------------------------------------------------------------

void Connection::run_reader() {
  std::string send_error = kClosedConnectionText;
  try {
    auto established = establish();
    if (!established) {
      setup_.connect_answer.reject(established.error());
    } else {
      {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
      }
      setup_.table->insert(setup_.id, shared_from_this());
      setup_.connect_answer.resolve(Json(setup_.id));
      if (auto last = read_messages()) {
        // The connection is over before the page hears why, so a send prompted by the text
        // already meets the ended connection.
        end_connection(last->starts_with("IO error: ") ? *last : send_error);
        deliver(Json(*last));
      }
    }
  } catch (const std::exception& e) {
    setup_.connect_answer.reject(std::string("IO error: ") + e.what());
  } catch (...) {
    setup_.connect_answer.reject("IO error: unexpected failure");
  }
  end_connection(send_error);
  std::lock_guard lock(mutex_);
  reader_done_ = true;
  if (writer_done_) socket_.reset();
}

Result<void> Connection::establish() {
  auto socket = connect_tcp(setup_.url.host, setup_.port, *setup_.stop);
  if (!socket) return fail(socket.error());
  {
    std::lock_guard lock(mutex_);
    socket_ = std::move(*socket);
    if (aborted_) ::shutdown(socket_.get(), SHUT_RDWR);
  }
  // Only unencrypted connections are supported; the scheme is judged once TCP is up.
  std::string scheme = ascii_lower(setup_.url.scheme);
  if (scheme == "wss") return fail("URL error: TLS support not compiled in");
  if (scheme != "ws") return fail("URL error: URL scheme not supported");

  std::string key = random_client_key();
  if (auto sent = send_all(socket_.get(), build_upgrade_request(setup_.url, key)); !sent) return sent;
  while (true) {
    auto checked = check_upgrade_response(std::string_view(buffer_).substr(buffer_pos_), key);
    if (!checked) return fail(checked.error());
    if (*checked) {
      buffer_pos_ += **checked;  // what follows is already frame data
      return ok();
    }
    auto more = fill();
    if (!more) return fail(more.error());
    if (!*more) return fail("WebSocket protocol error: Handshake not finished");
  }
}

Result<bool> Connection::fill() {
  if (buffer_pos_ > 0 && buffer_pos_ == buffer_.size()) {
    buffer_.clear();
    buffer_pos_ = 0;
  } else if (buffer_pos_ > kReadChunk) {
    buffer_.erase(0, buffer_pos_);
    buffer_pos_ = 0;
  }
  std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  auto got = receive_some(socket_.get(), buffer_.data() + old_size, kReadChunk);
  buffer_.resize(old_size + (got ? *got : 0));
  if (!got) return fail(got.error());
  return *got > 0;
}

std::optional<std::string> Connection::read_messages() {
  Receiver receiver(setup_.options);
  auto end_of_stream = [&]() -> std::optional<std::string> {
    std::lock_guard lock(mutex_);
    return Receiver::end_of_stream(state_);
  };
  while (true) {
    std::optional<FrameHeader> header;
    while (!(header = parse_frame_header(std::string_view(buffer_).substr(buffer_pos_)))) {
      auto more = fill();
      if (!more) return more.error();
      if (!*more) return end_of_stream();
    }
    {
      std::lock_guard lock(mutex_);
      if (auto checked = receiver.check_header(*header, state_); !checked) return checked.error();
    }
    buffer_pos_ += header->size;

    // The payload: what is buffered first, then straight from the socket. Memory grows with the
    // bytes that arrive, never with the length a header claims.
    std::string payload;
    std::size_t buffered = static_cast<std::size_t>(
        std::min<std::uint64_t>(header->length, buffer_.size() - buffer_pos_));
    payload.assign(buffer_, buffer_pos_, buffered);
    buffer_pos_ += buffered;
    while (payload.size() < header->length) {
      std::size_t missing = static_cast<std::size_t>(
          std::min<std::uint64_t>(header->length - payload.size(), std::uint64_t{1} << 30));
      std::size_t step = std::min(missing, std::max(kReadChunk, payload.size()));
      std::size_t old_size = payload.size();
      payload.resize(old_size + step);
      auto got = receive_some(socket_.get(), payload.data() + old_size, step);
      payload.resize(old_size + (got ? *got : 0));
      if (!got) return got.error();
      if (*got == 0) return end_of_stream();
    }

    Result<Received> received;
    {
      std::lock_guard lock(mutex_);
      received = receiver.accept(*header, std::move(payload), state_);
      if (received && received->reply) {
        automatic_ = Outgoing{std::move(*received->reply), header->opcode == opcode::kClose, std::nullopt};
        wake_.notify_all();
      }
    }
    if (!received) return received.error();
    if (!received->message) continue;
    // The peer's Close ends the entry before the page hears of it.
    if (std::holds_alternative<CloseMessage>(*received->message)) setup_.table->remove(setup_.id, this);
    Json value = to_json(*received->message);
    received->message.reset();  // the bytes are in `value` now; keep one copy in memory
    deliver(std::move(value));
  }
}

void Connection::deliver(Json value) {
  {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
  }
  // A page that is gone drops the message; reading goes on regardless.
  (void)setup_.channel.send(std::move(value));
}

void Connection::end_connection(const std::string& send_error) {
  std::lock_guard lock(mutex_);
  if (reader_ended_) return;
  reader_ended_ = true;
  state_ = SocketState::Terminated;
  terminal_error_ = send_error;
  if (socket_.valid()) ::shutdown(socket_.get(), SHUT_RDWR);
  wake_.notify_all();
}

// ---- writer -------------------------------------------------------------------------------

void Connection::run_writer() {
  try {
    write_frames();
  } catch (...) {
    // Out of memory, or an answer that failed: this connection cannot go on. Its waiting sends
    // are answered and the reader is stopped through the socket.
    end_connection(kClosedConnectionText);
    std::deque<Outgoing> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(queue_);
      if (unfinished_) left.push_front(std::move(*unfinished_));
      unfinished_.reset();
    }
    for (Outgoing& item : left) {
      try {
        if (item.answer) item.answer->reject(kClosedConnectionText);
      } catch (...) {
      }
    }
  }
  std::lock_guard lock(mutex_);
  automatic_.reset();
  writer_done_ = true;
  if (reader_done_) socket_.reset();
}

void Connection::write_frames() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return open_ || reader_ended_ || aborted_; });
  while (true) {
    wake_.wait(lock, [&] {
      return !writing_ && (unfinished_ || automatic_ || !queue_.empty() || reader_ended_ || aborted_);
    });
    bool ended = reader_ended_ || aborted_;
    std::optional<Outgoing> item;
    if (unfinished_) {
      // The rest of a frame that a send began: nothing may come between its bytes.
      item = std::move(unfinished_);
      unfinished_.reset();
    } else if (automatic_ && !ended) {
      item = std::move(automatic_);
      automatic_.reset();
      if (close_written_) continue;
    } else if (!queue_.empty()) {
      item = std::move(queue_.front());
      queue_.pop_front();
      if (!ended && close_written_) {
        lock.unlock();
        item->answer->reject(kSendAfterClosingText);
        lock.lock();
        continue;
      }
    } else if (ended) {
      break;
    } else {
      automatic_.reset();
      continue;
    }
    if (ended) {
      std::string text = terminal_error_;
      lock.unlock();
      if (item->answer) item->answer->reject(text);
      lock.lock();
      continue;
    }
    close_written_ = close_written_ || item->is_close;
    writing_ = true;
    lock.unlock();
    auto written = send_all(socket_.get(), item->frame);
    item->frame.clear();
    lock.lock();
    writing_ = false;
    // A failed automatic answer shows up on the reading side.
    if (item->answer) {
      lock.unlock();
      if (written) item->answer->resolve(Json());
      else item->answer->reject(written.error());
      lock.lock();
    }
  }
}

}  // namespace qb::websocket
