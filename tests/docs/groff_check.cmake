# cmake -P groff_check.cmake -DGROFF=PATH -DPAGE=FILE
#
# Formats the man page as man(1) would, with every groff warning enabled,
# and fails if groff says anything at all.
execute_process(COMMAND "${GROFF}" -k -man -ww -z -Tutf8 "${PAGE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${rc}):\n${out}${err}")
endif()
