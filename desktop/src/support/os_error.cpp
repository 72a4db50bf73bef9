#include "support/os_error.hpp"

#include <cstring>

namespace qb {

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU variant may return a static string instead of filling the buffer.
  const char* message = strerror_r(error, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error) + ")";
}

}  // namespace qb
