# The facts of the release that the programs and the packages carry, read
# once: the version (project() in CMakeLists.txt, the one place it is set),
# the date of the latest packaging/changelog entry, and the copyright line
# and text of LICENSE.  Included before the programs are defined.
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
    "\n -- [^\n]+  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])")
  message(FATAL_ERROR "no date in the latest entry of ${eol_changelog}")
endif()
set(eol_year ${CMAKE_MATCH_3})
math(EXPR eol_seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
math(EXPR eol_offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
set(eol_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND eol_months ${CMAKE_MATCH_2} eol_month)
if(eol_month LESS 0)
  message(FATAL_ERROR "no such month '${CMAKE_MATCH_2}' in ${eol_changelog}")
endif()
math(EXPR eol_month "${eol_month} + 1")
math(EXPR eol_day "${CMAKE_MATCH_1}")

# EOL_RELEASE_EPOCH: the time of that entry in seconds since 1970, the
# time stamp of what the build makes that has one (the Windows programs'
# headers), unless SOURCE_DATE_EPOCH is set.  Days from the civil date as
# in the proleptic Gregorian calendar, the year taken to start in March.
set(eol_y ${eol_year})
if(eol_month LESS_EQUAL 2)
  math(EXPR eol_y "${eol_y} - 1")
endif()
math(EXPR eol_era "${eol_y} / 400")
math(EXPR eol_yoe "${eol_y} - ${eol_era} * 400")
math(EXPR eol_mp "(${eol_month} + 9) % 12")
math(EXPR eol_doy "(153 * ${eol_mp} + 2) / 5 + ${eol_day} - 1")
math(EXPR eol_doe "${eol_yoe} * 365 + ${eol_yoe} / 4 - ${eol_yoe} / 100 + ${eol_doy}")
math(EXPR eol_days "${eol_era} * 146097 + ${eol_doe} - 719468")
math(EXPR EOL_RELEASE_EPOCH "${eol_days} * 86400 + ${eol_seconds} - ${eol_offset}")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(EOL_RELEASE_EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()

foreach(part eol_month eol_day)
  if(${part} LESS 10)
    set(${part} 0${${part}})
  endif()
endforeach()
set(EOL_RELEASE_DATE "${eol_year}-${eol_month}-${eol_day}")

# The copyright line of LICENSE, and its text for the copyright file in
# Debian's machine-readable form.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE eol_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT eol_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(EOL_COPYRIGHT "${CMAKE_MATCH_1}")
# Each line of the text indented by one blank, each empty line a lone dot.
string(REPLACE "\n\n" "\n.\n" EOL_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " EOL_LICENSE_TEXT " ${EOL_LICENSE_TEXT}")

set(EOL_VENDOR "KALVERON SOFTWARE")
