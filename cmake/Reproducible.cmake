# Builds that do not depend on where or when they run: the same sources give
# the same bytes from any folder, and generated files carry one fixed date.

# Paths inside objects (__FILE__, debug information) are written relative to
# the source and build trees, not as the absolute paths of this checkout.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
endif()

# The date of the build: SOURCE_DATE_EPOCH when the environment sets it
# (https://reproducible-builds.org/specs/source-date-epoch/), otherwise the
# time of the last commit, otherwise now. The man page, the changelog's date
# and every time stamp in the package come from it.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(PARVELIN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE PARVELIN_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(NOT PARVELIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP PARVELIN_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT PARVELIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${PARVELIN_SOURCE_DATE_EPOCH}'")
endif()
