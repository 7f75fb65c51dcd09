# The hardening of Debian's packaging tools, for the code of the programs:
#
#   -fstack-protector-strong   a canary in every function with a local array
#                              or a local whose address is taken
#   -D_FORTIFY_SOURCE=2        the C library's checked variants of read,
#                              memcpy and the like; needs an optimised build
#   PIE                        the programs load at a random address
#   -z relro -z now            every symbol bound at start-up, then the
#                              relocated data made read-only
#
# On Windows (a PE image, mingw-w64) the loader's counterparts instead:
#
#   --dynamicbase              the programs load at a random address
#   --high-entropy-va          ... anywhere in the 64-bit address space
#   --nxcompat                 data pages never executable
#
# and no _FORTIFY_SOURCE, which mingw's C library does not provide in the
# calls the programs make.  The stack protector's library comes in with
# the static link.
#
# On macOS (Mach-O) the linker has no -z: its programs are PIE and their
# relocated data read-only (__DATA_CONST) by default, and -bind_at_load,
# Apple ld's counterpart of -z now, is added where the linker takes it
# (zig's does not).
#
# Linked by eolcommon and the two programs through the eol_hardening
# interface target.  The sanitizer build turns it off: the checked variants
# would hide the accesses from AddressSanitizer.

option(EOL_HARDENING "Build the programs with stack protection, checked calls, PIE and full RELRO" ON)

add_library(eol_hardening INTERFACE)
if(EOL_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set_target_properties(eol_hardening PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(eol_hardening INTERFACE -fstack-protector-strong)
  if(WIN32)
    target_link_options(eol_hardening INTERFACE -fstack-protector-strong
      LINKER:--dynamicbase,--high-entropy-va,--nxcompat)
  else()
    target_compile_options(eol_hardening INTERFACE
      # Without optimisation the C library ignores the request, with a warning.
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    if(APPLE)
      include(CheckLinkerFlag)
      check_linker_flag(CXX LINKER:-bind_at_load EOL_LINKER_BINDS_AT_LOAD)
      if(EOL_LINKER_BINDS_AT_LOAD)
        target_link_options(eol_hardening INTERFACE LINKER:-bind_at_load)
      endif()
    else()
      target_link_options(eol_hardening INTERFACE LINKER:-z,relro,-z,now)
    endif()
  endif()
endif()
