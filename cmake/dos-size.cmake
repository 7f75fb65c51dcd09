# cmake -DPROGRAM=FILE -DMOST=BYTES -P dos-size.cmake
# A DOS program must stay within its size: fails the build past it.
file(SIZE "${PROGRAM}" size)
if(size GREATER MOST)
  message(FATAL_ERROR "${PROGRAM} has ${size} bytes, more than ${MOST}")
endif()
message(STATUS "${PROGRAM}: ${size} bytes")
