# Fails when PROGRAM needs a shared library of SDL or libpng (its dynamic
# section's NEEDED entries, as READELF lists them).
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
foreach(entry ${needed})
  if(entry MATCHES "SDL|png")
    message(FATAL_ERROR "${PROGRAM} needs ${entry}")
  endif()
endforeach()
message(STATUS "${PROGRAM} needs: ${needed}")
