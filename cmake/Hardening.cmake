# Hardening flags, the ones Debian builds its own packages with and a few more: position-
# independent program, stack protector, stack clash protection, control-flow protection,
# checked string and memory functions, and a read-only relocation table with every symbol
# bound at start-up (full RELRO with BIND_NOW).
#
# Included from the top CMakeLists.txt before any target is made, so that every
# target (the program, its libraries and the test programs) is built the same way.
# tests/packaging/hardening_test.sh reads the flags back from compile_commands.json.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)
include(CMakePushCheckState)

check_pie_supported(OUTPUT_VARIABLE tarvik_pie_message LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "The linker cannot make a position-independent program: ${tarvik_pie_message}")
endif()

add_compile_options(-fstack-protector-strong)

# Stack clash protection touches every page of a large stack frame or alloca in turn, so that
# the stack cannot jump over its guard page into another mapping. Control-flow protection
# marks the places an indirect branch may land (IBT) and keeps return addresses on a shadow
# stack (SHSTK). The linker marks a program as using them only when every object in it is
# marked, the C library's start files included; Debian 12's are not, so there the programs
# carry no mark and the processor does not enforce them yet. The marks are never forced with
# linker options: a program marked against its start files fails on the first unmarked branch.
foreach(flag -fstack-clash-protection -fcf-protection=full)
  string(MAKE_C_IDENTIFIER "TARVIK_CXX_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE only works on optimised code (glibc warns and ignores it otherwise).
# The sanitizer and fuzz builds leave it out: AddressSanitizer checks these functions
# itself, and the checked variants would hide the calls it intercepts.
# Level 3 also checks sizes that are known only when the program runs; it needs glibc
# 2.34 and GCC 12 or clang 9, and glibc tells through __USE_FORTIFY_LEVEL what it took.
# A compiler may define _FORTIFY_SOURCE itself (Ubuntu's do), so it is undefined first.
# TARVIK_FORTIFIED is a generator expression, 1 in a build with the checked functions;
# the packaging tests read it to know what to expect of the program.
if(TARVIK_SANITIZE OR TARVIK_FUZZ)
  set(TARVIK_FORTIFIED 0)
else()
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error this toolchain has no _FORTIFY_SOURCE=3
#endif
int main() { return 0; }
]] TARVIK_HAS_FORTIFY_SOURCE_3)
  cmake_pop_check_state()
  if(TARVIK_HAS_FORTIFY_SOURCE_3)
    set(TARVIK_FORTIFY_LEVEL 3)
  else()
    set(TARVIK_FORTIFY_LEVEL 2)
  endif()
  set(TARVIK_FORTIFIED "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${TARVIK_FORTIFIED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${TARVIK_FORTIFY_LEVEL}>")
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)
