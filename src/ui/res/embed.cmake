# Writes the bytes of IN as a C++ array NAME (with NAME Size) into OUT.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n\nextern const uint8_t ${NAME}[] = {\n${body}};\nextern const size_t ${NAME}Size = sizeof(${NAME});\n")
