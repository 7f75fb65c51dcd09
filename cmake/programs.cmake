# eol_release_binary(TARGET): what every shipped program gets, that its
# bytes depend on the sources and the release alone.  On Windows, the
# manifest; no CodeView record, which zig's linker gives an unstripped
# program with a PDB identifier that changes with each link; the header's
# time stamp the release's, not the link's.  On Apple, no debug map, which
# the linker keeps even without -g with the path of every object file.
function(eol_release_binary target)
  if(WIN32)
    eol_windows_manifest(${target})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    endif()
    find_program(EOL_PYTHON3 python3 REQUIRED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${EOL_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/pe-timestamp.py
              $<TARGET_FILE:${target}> ${EOL_RELEASE_EPOCH}
      VERBATIM)
  endif()
  if(APPLE)
    target_link_options(${target} PRIVATE LINKER:-S)
  endif()
endfunction()

# eol_dos_image(TARGET COM): the DOS program COM, the flat image of the
# linked TARGET (common/host/dos/com.ld lays it out).
function(eol_dos_image target com)
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/common/host/dos/com.ld)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${com}
    VERBATIM)
endfunction()

# eol_add_program(NAME DESCRIPTION): the program NAME, built from main.cpp
# in the calling folder and linked with eolcommon, lean and hardened,
# installed in the bin folder.  It carries its name and the version as
# plain text (common/version.cpp.in) and, on Windows, a version resource
# with DESCRIPTION (packaging/version.rc.in), which the file's properties
# show.
function(eol_add_program name description)
  set(eol_program ${name})
  set(eol_description "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/common/version.cpp.in
    ${CMAKE_CURRENT_BINARY_DIR}/version.cpp @ONLY)
  add_executable(${name} main.cpp ${CMAKE_CURRENT_BINARY_DIR}/version.cpp)
  if(WIN32)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in
      ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
  endif()
  eol_release_binary(${name})
  # On DOS the program is the flat image of the linked one, EOLWIDEN.COM
  # and EOLNARRO.COM (eight letters), at the top of the build folder; a
  # program past 32 KiB fails the build.
  if(EOL_DOS)
    string(SUBSTRING ${name} 0 8 eol_dos_name)
    string(TOUPPER ${eol_dos_name} eol_dos_name)
    set(eol_com ${CMAKE_BINARY_DIR}/${eol_dos_name}.COM)
    eol_dos_image(${name} ${eol_com})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=${eol_com} -DMOST=32768
              -P ${PROJECT_SOURCE_DIR}/cmake/dos-size.cmake
      VERBATIM)
  endif()
  target_link_libraries(${name} PRIVATE eolcommon eol_hardening)
  target_compile_options(${name} PRIVATE ${EOL_LEAN_OPTIONS})
  target_link_options(${name} PRIVATE ${EOL_LEAN_LINK_OPTIONS})
  install(TARGETS ${name})
  # A stripped install (cmake --install --strip, and cpack) also drops the
  # .comment section, which only names the compiler, as Debian's strip
  # step does.
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
          COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}${CMAKE_EXECUTABLE_SUFFIX}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()
endfunction()
