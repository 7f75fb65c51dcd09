# Installation of the documentation and the Debian package.
#
# Included at the end of the top CMakeLists.txt, after the eolwiden and
# eolnarrow targets have been given their install(TARGETS) rules.
#
#   cmake --install BUILD --prefix /usr/local    install by hand
#   cd BUILD && cpack -G DEB                      build eolconvert_*.deb
#
# cpack needs dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file on the build
# machine.

include(GNUInstallDirs)

# Manual pages, one for each program.
install(FILES
    ${PROJECT_SOURCE_DIR}/man/eolwiden.1
    ${PROJECT_SOURCE_DIR}/man/eolnarrow.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The README, in share/doc/eolconvert.
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(WARNING "README.md is missing: it will not be installed")
endif()

# ---------------------------------------------------------------- CPack --

set(CPACK_PACKAGE_NAME eolconvert)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KALVERON SOFTWARE")
set(CPACK_PACKAGE_CONTACT "KALVERON SOFTWARE <maintainers@kalveron.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "line-end converters between Macintosh (CR) and DOS (CR LF) text files")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME eolconvert)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
  "KALVERON SOFTWARE <maintainers@kalveron.invalid>")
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

include(CPack)
