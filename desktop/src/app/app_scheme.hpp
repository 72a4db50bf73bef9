#pragma once
// The application scheme (bridge://localhost): serves the embedded assets to any window.
#include <string>

#include "app/assets.hpp"
#include "platform/platform.hpp"

namespace qb {

platform::SchemeResponse serve_app_scheme(const platform::SchemeRequest& request, const EmbeddedAssetTable& table,
                                          const AppConfig& config, const std::string& window_origin);

}  // namespace qb
