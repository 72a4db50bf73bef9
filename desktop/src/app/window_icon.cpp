/*
 * Wraps the embedded pixel bytes in a 32 by 32 icon, copying them into a string.
 */
#include "app/window_icon.hpp"

namespace qb::embedded {
extern const std::string_view window_icon_rgba;
}

namespace qb {

platform::Icon default_window_icon() { return platform::Icon{32, 32, std::string(embedded::window_icon_rgba)}; }

}  // namespace qb
