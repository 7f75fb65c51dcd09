# cmake -DSOURCE=FILE -DTARGET=FILE.gz -P compress.cmake
# Compresses as Debian wants: best compression, and no name or time stamp
# in the header, so the result depends on the contents alone.
execute_process(COMMAND gzip -9 -n
  INPUT_FILE "${SOURCE}" OUTPUT_FILE "${TARGET}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${TARGET}")
  message(FATAL_ERROR "gzip -9n of ${SOURCE} failed: ${status}")
endif()
