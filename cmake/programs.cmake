# eol_add_program(NAME): the program NAME, built from main.cpp in the
# calling folder and linked with eolcommon, lean and hardened, installed in
# the bin folder.
function(eol_add_program name)
  add_executable(${name} main.cpp)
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
