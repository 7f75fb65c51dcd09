# cmake -DGROFF=groff -DSOURCE=PAGE.1 -DTARGET=PAGE.txt -P render-text.cmake
# A manual page as plain text for Windows, where there is no man: rendered
# by groff in UTF-8 without bold, underline or escape sequences, each line
# ended by CR LF as Windows editors expect.
execute_process(COMMAND "${GROFF}" -t -man -Tutf8 -P-c -P-b -P-u "${SOURCE}"
  OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff of ${SOURCE} failed: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TARGET}" "${text}")
