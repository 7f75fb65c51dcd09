# Read by cpack for each generator: the package installs under /usr, a
# tarball holds its folders at its top.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()

# The .deb of a cross build: libc6 of at least the newest GLIBC_ symbol
# version that the programs use.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_EOL_PROGRAMS)
  set(newest 0)
  foreach(program IN LISTS CPACK_EOL_PROGRAMS)
    execute_process(COMMAND "${CPACK_EOL_READELF}" -V "${program}"
      OUTPUT_VARIABLE versions RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "readelf -V ${program} failed: ${status}")
    endif()
    string(REGEX MATCHALL "GLIBC_[0-9][0-9.]*" versions "${versions}")
    foreach(version IN LISTS versions)
      string(REPLACE "GLIBC_" "" version ${version})
      if(version VERSION_GREATER newest)
        set(newest ${version})
      endif()
    endforeach()
  endforeach()
  if(newest VERSION_GREATER 0)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
  endif()
endif()
