#pragma once
// Content type of a served file: leading-byte signatures first, then the extension table.
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Recognises common formats by their leading bytes, and HTML, XML and shell scripts by text rules.
std::optional<std::string> sniff_content_type(std::string_view bytes);

// The MIME type for a served file named `name` whose (leading) bytes are `bytes`:
// names ending in ".svg" skip sniffing; a sniffed type other than "text/plain" wins;
// otherwise the extension table decides, with "text/html" for anything unknown.
std::string content_type_for(std::string_view bytes, std::string_view name);

}  // namespace qb
