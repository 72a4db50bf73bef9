#pragma once
// What a child's reader and waiter threads report to its forwarder.
#include <optional>
#include <string>
#include <variant>

namespace qb {

namespace child_event {
// One line of standard output, without its final line feed.
struct Stdout {
  std::string bytes;
};
// One line of standard error, the same way.
struct Stderr {
  std::string bytes;
};
// Reading output or waiting for the child failed; the system error's description.
struct Error {
  std::string text;
};
// The child has ended: its exit status when it exited normally, or the signal that ended it.
struct Terminated {
  std::optional<int> code;
  std::optional<int> signal;
};
}  // namespace child_event

using ChildEvent = std::variant<child_event::Stdout, child_event::Stderr, child_event::Error, child_event::Terminated>;

}  // namespace qb
