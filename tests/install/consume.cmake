# cmake -P consume.cmake: installs the build into WORK/prefix and builds the
# example consumer (examples/) against it, once through find_package and
# once through pkg-config, and runs both. Fails at the first step that does
# not do what a user of the installed library would expect.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
# A library built with sanitizers needs their runtime in whatever links it.
set(link_flags "")
if(SANITIZE)
  set(link_flags -fsanitize=${SANITIZE})
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Everything in its GNUInstallDirs place.
foreach(f
    ${BINDIR}/parvelin
    ${MANDIR}/man1/parvelin.1.gz
    ${DOCDIR}/README.md
    ${DOCDIR}/FORMAT.md
    ${INCLUDEDIR}/parvelin/bytes.h
    ${INCLUDEDIR}/parvelin/result.h
    ${INCLUDEDIR}/parvelin/random.h
    ${INCLUDEDIR}/parvelin/big.h
    ${INCLUDEDIR}/parvelin/crypto.h
    ${INCLUDEDIR}/parvelin/ecies.h
    ${INCLUDEDIR}/parvelin/rlp.h
    ${INCLUDEDIR}/parvelin/payload.h
    ${LIBDIR}/libparvelin.a
    ${LIBDIR}/cmake/parvelin/parvelinConfig.cmake
    ${LIBDIR}/cmake/parvelin/parvelinConfigVersion.cmake
    ${LIBDIR}/cmake/parvelin/parvelinTargets.cmake
    ${LIBDIR}/pkgconfig/parvelin.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Nothing of the build tree leaks into the installed files.
file(GLOB_RECURSE installed ${prefix}/*.cmake ${prefix}/*.pc ${prefix}/*.h)
foreach(f IN LISTS installed)
  file(READ ${f} text)
  string(FIND "${text}" "${BUILD_DIR}" at_build)
  string(FIND "${text}" "${SOURCE_DIR}" at_source)
  if(NOT at_build EQUAL -1 OR NOT at_source EQUAL -1)
    message(FATAL_ERROR "${f} names the build or source tree")
  endif()
endforeach()

function(expect_roundtrip program)
  run("running ${program}" ${program})
  if(NOT run_out MATCHES "^38 bytes sealed in 151, opened: a buffer for the recipient's eyes only\none bit flipped: ecies: invalid message\n$")
    message(FATAL_ERROR "${program} printed:\n${run_out}")
  endif()
endfunction()

# 1. find_package(parvelin), as examples/CMakeLists.txt does.
run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK}/cmake-build
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
run("building the example" ${CMAKE_COMMAND} --build ${WORK}/cmake-build)
expect_roundtrip(${WORK}/cmake-build/roundtrip)

# The version file: this minor version is found, the next major is not.
string(REGEX MATCH "^[0-9]+\\.[0-9]+" minor ${VERSION})
string(REGEX MATCH "^[0-9]+" major ${VERSION})
math(EXPR next_major "${major} + 1")
file(WRITE ${WORK}/versions/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(versions LANGUAGES CXX)
find_package(parvelin ${minor} REQUIRED)
if(NOT parvelin_VERSION STREQUAL \"${VERSION}\")
  message(FATAL_ERROR \"found version \${parvelin_VERSION}\")
endif()
find_package(parvelin ${next_major}.0 QUIET)
if(parvelin_FOUND)
  message(FATAL_ERROR \"version ${VERSION} accepted for ${next_major}.0\")
endif()
")
run("finding versions" ${CMAKE_COMMAND} -S ${WORK}/versions -B ${WORK}/versions-build
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)

# 2. pkg-config, with a plain compiler command line.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" pkg-config --cflags --libs parvelin)
separate_arguments(flags UNIX_COMMAND "${run_out}")
run("pkg-config --modversion" pkg-config --modversion parvelin)
if(NOT run_out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config says version ${run_out}")
endif()
run("compiling with pkg-config" ${CXX} -std=c++20 -O2 -o ${WORK}/roundtrip-pc
    ${SOURCE_DIR}/examples/roundtrip.cpp ${flags} ${link_flags})
expect_roundtrip(${WORK}/roundtrip-pc)
