// The application scheme's path handling: any request URI and headers against the embedded
// assets. Input: method NUL URI NUL header lines.
#include <cstdlib>

#include "app/app_scheme.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto config = qb::compiled_app_config();
  auto parts = qb::fuzz::fields(qb::fuzz::as_text(data, size), 3);
  qb::platform::SchemeRequest request{std::string(parts[0]), std::string(parts[1]),
                                      qb::fuzz::header_lines<qb::Headers>(parts[2]), {}};
  auto response = qb::serve_app_scheme(request, qb::embedded_asset_table(), *config, "bridge://localhost");
  if (response.status != 200 && response.status != 400 && response.status != 404) std::abort();
  return 0;
}
