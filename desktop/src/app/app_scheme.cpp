/*
 * Answers a custom-scheme request from the embedded asset table. The query and fragment are cut
 * off and the configured app URL prefix is stripped before fetch_asset looks up the rest. A failed
 * lookup becomes a 400 carrying the error text. A hit carries the window origin for CORS, the
 * asset's content type and any policy fetch_asset built.
 */
#include "app/app_scheme.hpp"

namespace qb {

platform::SchemeResponse serve_app_scheme(const platform::SchemeRequest& request, const EmbeddedAssetTable& table,
                                          const AppConfig& config, const std::string& window_origin) {
  std::string_view uri = request.uri;
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::string app_url = config.app_url();
  // A URI outside the app URL gives an empty path, which fetch_asset serves as index.html rather
  // than rejecting.
  std::string_view path = uri.starts_with(app_url) ? uri.substr(app_url.size()) : std::string_view();

  platform::SchemeResponse response;
  auto served = fetch_asset(path, table, config);
  if (!served) {
    response.status = 400;
    response.headers = {{"Content-Type", "text/plain"}};
    response.body = served.error();
    return response;
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", window_origin);
  response.headers.emplace_back("Content-Type", served->content_type);
  if (served->csp) response.headers.emplace_back("Content-Security-Policy", *served->csp);
  response.body = std::move(served->body);
  return response;
}

}  // namespace qb
