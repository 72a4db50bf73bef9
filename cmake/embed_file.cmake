# Writes a C++ source holding the bytes of IN as qb::embedded::SYMBOL.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"#include <string_view>\n"
"namespace qb::embedded {\n"
"namespace { constexpr char data[] = {${bytes} '\\0'}; }\n"
"extern const std::string_view ${SYMBOL};\n"
"const std::string_view ${SYMBOL}(data, ${size});\n"
"}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
