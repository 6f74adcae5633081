# cmake -P Scdoc.cmake with -DSCDOC=PATH -DIN=FILE.scd -DOUT=FILE -DEPOCH=SECONDS
#
# Turns an scdoc source into a roff man page. The page's date is the build's
# date (SOURCE_DATE_EPOCH), not today's.
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${IN}" OUTPUT_FILE "${OUT}"
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "scdoc failed on ${IN}: ${err}")
endif()
