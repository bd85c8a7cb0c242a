# Turns a binary file into a C++ source with its bytes, at build time.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DNAME=<function>
#       -P cmake/embed.cmake
# The header declares the function, so a signature that drifts fails to compile.
foreach(var INPUT OUTPUT HEADER NAMESPACE NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: ${var} not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "embed.cmake: ${INPUT} is empty")
endif()
# Sixteen bytes a line keeps the generated file readable in a debugger.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# (CMake's regular expressions have no {n} repeat.)
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
string(STRIP "${bytes}" bytes)

set(template [=[
// Generated from @INPUT@ by embed.cmake; do not edit.
#include "@HEADER@"

#include <array>
#include <cstdint>
#include <span>

namespace @NAMESPACE@ {
namespace {
constexpr std::array<std::uint8_t, @size@> kBytes = {
    @bytes@
};
} // namespace

std::span<const std::uint8_t> @NAME@() { return kBytes; }

} // namespace @NAMESPACE@
]=])
string(CONFIGURE "${template}" content @ONLY)

# Rewrite only on change so an unchanged input does not recompile the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
