// The two ways a call arrives from a page: the script-message envelope and the ipc scheme POST.
// Input: a selector byte; for the envelope the rest is its text, for a request the NUL-separated
// method, URI, header lines and body.
#include <cstdlib>

#include "bridge/transports.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto input = qb::fuzz::as_text(data + 1, size - 1);
  if (data[0] & 1) {
    auto request = qb::parse_command_envelope(input);
    if (request) {
      // Whatever parsed must turn back into a callback script without failing.
      (void)qb::answer_script("answer", qb::CommandSuccess{request->body}, request->callback, request->error);
    } else {
      (void)qb::envelope_error_script(request.error());
    }
    return 0;
  }
  auto parts = qb::fuzz::fields(input, 4);
  qb::platform::SchemeRequest request{std::string(parts[0]), std::string(parts[1]),
                                      qb::fuzz::header_lines<qb::Headers>(parts[2]), std::string(parts[3])};
  if (auto early = qb::ipc_preflight_or_refusal(request)) return 0;
  auto parsed = qb::parse_ipc_post(request);
  if (parsed) {
    (void)qb::ipc_answer(qb::CommandSuccess{parsed->body});
    (void)qb::ipc_answer(qb::CommandFailure{qb::Json(parsed->cmd)});
  }
  return 0;
}
