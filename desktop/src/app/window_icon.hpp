#pragma once
#include "platform/platform.hpp"

namespace qb {

// The default window icon compiled into the executable: 32 by 32 pixels of 8-bit RGBA.
platform::Icon default_window_icon();

}  // namespace qb
