#pragma once
// System errors as pages and logs see them: the system's message, then " (os error N)".
#include <string>

namespace qb {

std::string os_error_text(int error);

}  // namespace qb
