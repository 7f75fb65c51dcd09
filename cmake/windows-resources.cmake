# A Windows program carries a version resource (packaging/version.rc.in),
# which its file properties show.  The toolchain file names the resource
# compiler: mingw-w64's windres for x86-64, LLVM's for ARM64, which alone
# of the two makes ARM64 objects.
# EOL_WINDOWS_MACHINE: arm64 or x86_64, which the zip is named for.
if(WIN32)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" eol_processor)
  if(eol_processor MATCHES "^(aarch64|arm64)$")
    set(EOL_WINDOWS_MACHINE arm64)
  else()
    set(EOL_WINDOWS_MACHINE x86_64)
  endif()
  if(EOL_WINDOWS_MACHINE STREQUAL arm64 AND NOT CMAKE_RC_COMPILER MATCHES "llvm-windres[^/]*$")
    message(FATAL_ERROR "the ARM64 version resource needs LLVM's windres as "
      "CMAKE_RC_COMPILER, not ${CMAKE_RC_COMPILER} (cmake/toolchain-zig-windows-arm64.cmake)")
  endif()
endif()

# The least Windows the programs run on, in their header: they import
# GetFinalPathNameByHandleW and SetFileInformationByHandle, which came with
# Windows Vista (6.0).  The linkers' own default (5.2, or 4.0) would let an
# older Windows start them only to stop at a missing entry point.
if(WIN32)
  set(EOL_WINDOWS_LEAST 6.0)
  string(REPLACE "." ";" eol_least "${EOL_WINDOWS_LEAST}")
  list(GET eol_least 0 eol_least_major)
  list(GET eol_least 1 eol_least_minor)
  add_link_options(
    "LINKER:--major-os-version,${eol_least_major},--minor-os-version,${eol_least_minor}"
    "LINKER:--major-subsystem-version,${eol_least_major},--minor-subsystem-version,${eol_least_minor}")
endif()

# Each Windows program's manifest (packaging/windows.manifest), as resource
# 1 of type 24 (CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST): it asks
# for long paths.  eol_windows_manifest(TARGET) adds it.
if(WIN32)
  set(EOL_MANIFEST_RC ${CMAKE_BINARY_DIR}/windows-manifest.rc)
  file(CONFIGURE OUTPUT ${EOL_MANIFEST_RC}
    CONTENT "1 24 \"${PROJECT_SOURCE_DIR}/packaging/windows.manifest\"\n")
endif()
function(eol_windows_manifest target)
  if(WIN32)
    target_sources(${target} PRIVATE ${EOL_MANIFEST_RC})
  endif()
endfunction()
