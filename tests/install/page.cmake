# cmake -P page.cmake: installs the build into WORK/prefix, as `make install`
# does, and checks that the tool's offline page PAGE (build-web/parvelin.html,
# built by `make web`) is installed as DATADIR/parvelin/parvelin.html with
# the same bytes, so with the SHA-256 that `make web` printed. When the page
# is not built, it says so, and the test counts as skipped.

if(NOT EXISTS "${PAGE}")
  message("The offline page is not built (make web builds ${PAGE}): not checked")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()

set(installed ${WORK}/prefix/${DATADIR}/parvelin/parvelin.html)
if(NOT EXISTS ${installed})
  message(FATAL_ERROR "not installed: ${DATADIR}/parvelin/parvelin.html")
endif()
file(SHA256 ${PAGE} built)
file(SHA256 ${installed} copied)
if(NOT copied STREQUAL built)
  message(FATAL_ERROR "${DATADIR}/parvelin/parvelin.html has SHA-256 ${copied}, "
                      "but ${PAGE} has ${built}")
endif()
message("${DATADIR}/parvelin/parvelin.html: SHA-256 ${copied}, as built")
