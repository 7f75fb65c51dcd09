# Read by cpack for each generator: the package installs under /usr, a
# tarball holds its folders at its top.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
