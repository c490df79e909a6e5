# Writes OUTPUT, a C++ file that holds each of INPUTS (a ;-list of files) as
# a byte array: const uint8_t <PREFIX>_<i>[] and const uint32_t
# <PREFIX>_<i>_size, i counting from 0 in the list's order.
#   cmake -DINPUTS="a;b" -DPREFIX=name -DOUTPUT=file.cpp -P embed-files.cmake
set(text "// Made at build time by cmake/embed-files.cmake; do not edit.\n#include <stdint.h>\n")
set(index 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  get_filename_component(name "${input}" NAME)
  string(APPEND text "// ${name}\nextern const uint8_t ${PREFIX}_${index}[] = {${body}0};\n"
    "extern const uint32_t ${PREFIX}_${index}_size = ${bytes};\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
