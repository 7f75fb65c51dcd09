# Documentation, installation and the Debian package.
#
# Included at the end of the top CMakeLists.txt, after the eolwiden and
# eolnarrow targets have been given their install(TARGETS) rules.
#
#   cmake --install BUILD --prefix /usr/local    install by hand
#   cd BUILD && cpack -G DEB                      build eolconvert_*.deb
#   cd BUILD && cpack -G TGZ                      build eolconvert-*.tar.gz
#
# cpack needs dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file on the build
# machine.  With SOURCE_DATE_EPOCH set, two builds of the same sources give
# the same .deb, byte for byte.

include(GNUInstallDirs)

set(EOL_MAINTAINER "${EOL_VENDOR} <maintainers@kalveron.invalid>")
set(eol_doc_out ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${eol_doc_out})

# Installed folders get rwxr-xr-x whatever the umask of the one who builds.
set(eol_directory_permissions
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${eol_directory_permissions})

# Compresses SOURCE into OUTPUT.gz (gzip -9n) as part of the build.
function(eol_compress source output)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DTARGET=${output}.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/compress.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/compress.cmake
    COMMENT "Compressing ${output}.gz"
    VERBATIM)
endfunction()

# --------------------------------------------- texts with CR LF ends --

# eol_crlf_texts(FOLDER README_NAME LICENSE_NAME): the README and the
# LICENSE with CR LF line ends, which DOS and Windows editors need, into
# FOLDER under those names, appended to eol_texts.  The README only up to
# its part on building, which speaks of the sources, not of what the
# archive holds.
function(eol_crlf_texts folder readme license)
  foreach(text README.md:${readme}:Building LICENSE:${license})
    string(REPLACE ":" ";" text ${text})
    list(GET text 0 from)
    list(GET text 1 to)
    set(until)
    list(LENGTH text parts)
    if(parts EQUAL 3)
      list(GET text 2 until)
    endif()
    add_custom_command(OUTPUT ${folder}/${to}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/${from}
              -DTARGET=${folder}/${to} "-DUNTIL=${until}"
              -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${from} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      COMMENT "Writing ${to} with CR LF line ends"
      VERBATIM)
    list(APPEND eol_texts ${folder}/${to})
  endforeach()
  set(eol_texts ${eol_texts} PARENT_SCOPE)
endfunction()

# ------------------------------------------------------- MS-DOS texts --

# DOS has no man and no package: README.TXT and LICENSE.TXT beside the
# programs; scripts/release packs them into the zip and the floppy image.
if(EOL_DOS)
  set(eol_texts)
  eol_crlf_texts(${CMAKE_BINARY_DIR} README.TXT LICENSE.TXT)
  add_custom_target(eol_docs ALL DEPENDS ${eol_texts})
  return()
endif()

# ---------------------------------------------------- the Windows zip --

# Windows has no man and no Debian package: a zip holds the two programs,
# the README, the LICENSE and the manual pages rendered as plain text.
if(WIN32)
  find_program(EOL_GROFF groff REQUIRED)
  set(eol_texts)
  foreach(page eolwiden eolnarrow)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${eol_doc_out}/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${eol_doc_out}/${page}.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${EOL_GROFF} -DSOURCE=${eol_doc_out}/${page}.1
              -DTARGET=${eol_doc_out}/${page}.txt -P ${PROJECT_SOURCE_DIR}/cmake/render-text.cmake
      DEPENDS ${eol_doc_out}/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/render-text.cmake
      COMMENT "Rendering ${page}.txt"
      VERBATIM)
    list(APPEND eol_texts ${eol_doc_out}/${page}.txt)
  endforeach()
  # The README and the LICENSE as .txt files, which Windows opens in Notepad.
  eol_crlf_texts(${eol_doc_out} README.txt LICENSE.txt)
  add_custom_target(eol_docs ALL DEPENDS ${eol_texts})
  install(FILES ${eol_texts} DESTINATION .)

  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "${EOL_VENDOR}")
  set(CPACK_GENERATOR ZIP)
  # eolconvert-VERSION-windows-x86_64.zip, ...-windows-arm64.zip, its
  # files at its top: unpacked into a folder, they are in the folder that
  # goes on the PATH.
  set(CPACK_SYSTEM_NAME windows-${EOL_WINDOWS_MACHINE})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# ------------------------------------------------------- manual pages --

# man/NAME.1.in gets the version and the release date, then is compressed.
set(eol_pages)
foreach(page eolwiden.1 eolnarrow.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${eol_doc_out}/${page} @ONLY)
  eol_compress(${eol_doc_out}/${page} ${eol_doc_out}/${page})
  list(APPEND eol_pages ${eol_doc_out}/${page}.gz)
endforeach()
install(FILES ${eol_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ------------------------------------------- changelog, copyright, README --

eol_compress(${eol_changelog} ${eol_doc_out}/changelog)

set(CPACK_PACKAGE_CONTACT "${EOL_MAINTAINER}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${eol_doc_out}/copyright @ONLY)

add_custom_target(eol_docs ALL DEPENDS ${eol_pages} ${eol_doc_out}/changelog.gz)

install(FILES
    ${eol_doc_out}/copyright
    ${eol_doc_out}/changelog.gz
    ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The lintian overrides, only where lintian looks for them: an install
# under /usr, as in the package.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/lintian/overrides\"
      TYPE FILE RENAME ${PROJECT_NAME}
      FILES \"${PROJECT_SOURCE_DIR}/packaging/lintian-overrides\")
  endif()")

# ---------------------------------------------------------------- CPack --

# The machine, with the 32-bit ones by the names their users know: armhf
# (ARMv7, hard float) and i686.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" eol_processor)
if(eol_processor MATCHES "^arm" AND NOT eol_processor STREQUAL "arm64")
  set(eol_processor armhf)
elseif(eol_processor MATCHES "^(i[3-6]86|x86)$")
  set(eol_processor i686)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${EOL_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "line-end converters between Macintosh (CR) and DOS (CR LF) text files")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${eol_directory_permissions})

set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EOL_MAINTAINER}")
# One paragraph, in lines short enough for the control file.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "eolwiden copies a file whose lines end in a lone carriage return (CR),"
  "as Macintosh text files do, or a lone line feed (LF) into a DOS text"
  "file whose lines end in CR LF; every other byte is copied unchanged."
  "eolnarrow does the reverse: it copies a DOS text file into one whose"
  "lines end in a lone CR, and stops at the Ctrl-Z that ends DOS text. Both"
  "take the source and destination names on the command line or ask for"
  "them, and neither ever overwrites an existing file."
)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build cannot ask dpkg-shlibdeps, which knows this machine's
# libraries only.  The programs need nothing but the C library, so the
# package depends on the libc6 of the newest symbol version they use, read
# from them when cpack runs (cmake/cpack-generator.cmake), and is named
# for Debian's name of the machine.
if(CMAKE_CROSSCOMPILING)
  set(eol_debian_architectures
    x86_64:amd64 aarch64:arm64 arm64:arm64 armhf:armhf i686:i386 s390x:s390x)
  set(eol_debian_architecture)
  foreach(pair IN LISTS eol_debian_architectures)
    if(pair MATCHES "^${eol_processor}:(.*)$")
      set(eol_debian_architecture ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(eol_debian_architecture)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${eol_debian_architecture})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_EOL_READELF ${CMAKE_READELF})
    set(CPACK_EOL_PROGRAMS ${PROJECT_BINARY_DIR}/eolwiden/eolwiden ${PROJECT_BINARY_DIR}/eolnarrow/eolnarrow)
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The tarball (cpack -G TGZ), a release for machines without the package:
# bin/, share/man/ and share/doc/ in a folder named for the version and
# the machine, such as eolconvert-1.0.0-linux-aarch64 from the arm64 build
# and eolconvert-1.0.0-linux-x86_64-static from the static one; the 32-bit
# machines by the names their users know, linux-armhf (ARMv7, hard float)
# and linux-i686.  scripts/release makes the macOS tarball itself, from the
# programs of both Mac builds joined into one.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${eol_processor}" eol_machine)
if(EOL_STATIC_PROGRAMS)
  string(APPEND eol_machine -static)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${eol_machine})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)

include(CPack)
