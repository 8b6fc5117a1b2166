# Build step: the compiled resource file as a byte array of the program (-DIN=file -DOUT=source).
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.new "// Made while building from the compiled resource script; do not edit.\n"
  "#include <cstddef>\n#include <cstdint>\n\n"
  "extern const uint8_t kProgramResources[];\nextern const size_t kProgramResourcesSize;\n"
  "const uint8_t kProgramResources[] = {${bytes}};\n"
  "const size_t kProgramResourcesSize = sizeof(kProgramResources);\n")
file(RENAME ${OUT}.new ${OUT})
