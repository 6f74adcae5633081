# cmake -P GzipFile.cmake with -DIN=FILE -DOUT=FILE.gz [-DGZIP=gzip]
#
# Compresses IN into OUT at the highest level, with no name or time stamp in
# the header, so that the same input always gives the same bytes.
if(NOT GZIP)
  set(GZIP gzip)
endif()
execute_process(COMMAND "${GZIP}" -9 -n -c INPUT_FILE "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${GZIP} failed on ${IN}: ${rc}")
endif()
