#pragma once
// The two ways a call arrives (script message, ipc scheme POST) and the two ways its answer
// leaves (callback script, HTTP response).
#include <string>

#include "bridge/api/command.hpp"
#include "platform/platform.hpp"
#include "support/result.hpp"

namespace qb {

// ---- script-message transport ----

// Parses a command envelope; the error is the reader's description of the failure.
Result<CommandRequest> parse_command_envelope(std::string_view text);
// console.error("JSON error: <reason>") as a script.
std::string envelope_error_script(std::string_view reason);
// The script that hands an answer to the page's success or error callback. `answer_function`
// names the transport script's global that calls window._<id> with the value when it exists,
// and warns on the console otherwise.
std::string answer_script(std::string_view answer_function, const CommandResponse& response, CallbackId callback,
                          CallbackId error);
// `answer_function([id, value]);`: the engine reads such a script through its fast JSON path
// instead of compiling a new program for every answer.
std::string callback_script(std::string_view answer_function, CallbackId id, const Json& value);

// ---- ipc scheme transport ----

// Answers OPTIONS, refuses other methods, and parses a POST; an empty optional from
// `preflight_or_refusal` means the request is a POST to route.
std::optional<platform::SchemeResponse> ipc_preflight_or_refusal(const platform::SchemeRequest& request);
Result<CommandRequest> parse_ipc_post(const platform::SchemeRequest& request);
platform::SchemeResponse ipc_error_response(int status, std::string text);
platform::SchemeResponse ipc_answer(const CommandResponse& response);

}  // namespace qb
