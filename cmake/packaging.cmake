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

set(EOL_MAINTAINER "KALVERON SOFTWARE <maintainers@kalveron.invalid>")
set(eol_doc_out ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${eol_doc_out})

# Installed folders get rwxr-xr-x whatever the umask of the one who builds.
set(eol_directory_permissions
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${eol_directory_permissions})

# -------------------------------------------------------- the release --

# packaging/changelog records each release; its latest entry must be this
# version, and its date is the date of the manual pages.
set(eol_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${eol_changelog})
file(READ ${eol_changelog} eol_changelog_text)
if(NOT eol_changelog_text MATCHES "^${PROJECT_NAME} \\(([^)]+)\\)")
  message(FATAL_ERROR "${eol_changelog} does not begin with a ${PROJECT_NAME} entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the latest entry of ${eol_changelog} is version "
    "${CMAKE_MATCH_1}, not ${PROJECT_VERSION}: add an entry for this release")
endif()
if(NOT eol_changelog_text MATCHES
    "\n -- [^\n]+  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "no date in the latest entry of ${eol_changelog}")
endif()
set(eol_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND eol_months ${CMAKE_MATCH_2} eol_month)
if(eol_month LESS 0)
  message(FATAL_ERROR "no such month '${CMAKE_MATCH_2}' in ${eol_changelog}")
endif()
math(EXPR eol_month "${eol_month} + 1")
math(EXPR eol_day "${CMAKE_MATCH_1}")
foreach(part eol_month eol_day)
  if(${part} LESS 10)
    set(${part} 0${${part}})
  endif()
endforeach()
set(EOL_RELEASE_DATE "${CMAKE_MATCH_3}-${eol_month}-${eol_day}")

# Compresses SOURCE into OUTPUT.gz (gzip -9n) as part of the build.
function(eol_compress source output)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DTARGET=${output}.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/compress.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/compress.cmake
    COMMENT "Compressing ${output}.gz"
    VERBATIM)
endfunction()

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
  add_custom_target(eol_docs ALL DEPENDS ${eol_texts})
  install(FILES ${eol_texts} ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "KALVERON SOFTWARE")
  set(CPACK_GENERATOR ZIP)
  # win64 for x86-64, win-arm64 for Windows on ARM64.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|aarch64)$")
    set(CPACK_SYSTEM_NAME win-arm64)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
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

# The copyright file, in Debian's machine-readable form, carries LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE eol_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT eol_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(EOL_COPYRIGHT "${CMAKE_MATCH_1}")
# Each line of the text indented by one blank, each empty line a lone dot.
string(REPLACE "\n\n" "\n.\n" EOL_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " EOL_LICENSE_TEXT " ${EOL_LICENSE_TEXT}")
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

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KALVERON SOFTWARE")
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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The tarball (cpack -G TGZ), a release for machines without the package:
# bin/, share/man/ and share/doc/ in a folder named for the version and
# the machine, such as eolconvert-1.0.0-linux-aarch64 from the arm64 build,
# eolconvert-1.0.0-linux-x86_64-static from the static one and
# eolconvert-1.0.0-macos-arm64 from the macos-arm64 one.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" eol_machine)
if(APPLE)
  set(eol_machine macos-${CMAKE_SYSTEM_PROCESSOR})  # as Mac users know it, not Darwin
endif()
if(EOL_STATIC_PROGRAMS)
  string(APPEND eol_machine -static)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${eol_machine})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)

include(CPack)
