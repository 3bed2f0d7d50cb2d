# Hardening flags, the ones Debian builds its own packages with: position-independent
# program, stack protector, checked string and memory functions, and a read-only
# relocation table with every symbol bound at start-up (full RELRO with BIND_NOW).
#
# Included from the top CMakeLists.txt before any target is made, so that every
# target (the program, its libraries and the test programs) is built the same way.

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE tarvik_pie_message LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "The linker cannot make a position-independent program: ${tarvik_pie_message}")
endif()

add_compile_options(-fstack-protector-strong)

# _FORTIFY_SOURCE only works on optimised code (glibc warns and ignores it otherwise).
# The sanitizer and fuzz builds leave it out: AddressSanitizer checks these functions
# itself, and the checked variants would hide the calls it intercepts.
# TARVIK_FORTIFIED is a generator expression, 1 in a build with the checked functions;
# the packaging tests read it to know what to expect of the program.
if(TARVIK_SANITIZE OR TARVIK_FUZZ)
  set(TARVIK_FORTIFIED 0)
else()
  set(TARVIK_FORTIFIED "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${TARVIK_FORTIFIED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)
