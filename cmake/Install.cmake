# What `cmake --install` puts where (GNUInstallDirs), in two components:
#   tool  the binary, its man page, the documentation and the offline page
#   dev   libparvelin.a, the public headers, the CMake package and the
#         pkg-config file, for programs that build on the library
#
# Consumers see one library, parvelin::parvelin from find_package(parvelin)
# or `pkg-config parvelin`: the objects of the subsystem libraries that the
# public headers cover (base and the OpenSSL context, platform, math,
# crypto, primitives, ecies, rlp, payload), gathered into one archive. The
# tool's own jobs (parvelin_cli) stay out.

include(CMakePackageConfigHelpers)

add_library(parvelin_library STATIC
  $<TARGET_OBJECTS:parvelin_base>
  $<$<TARGET_EXISTS:parvelin_openssl>:$<TARGET_OBJECTS:parvelin_openssl>>
  $<TARGET_OBJECTS:parvelin_platform>
  $<TARGET_OBJECTS:parvelin_math>
  $<TARGET_OBJECTS:parvelin_crypto>
  $<TARGET_OBJECTS:parvelin_primitives>
  $<TARGET_OBJECTS:parvelin_ecies>
  $<TARGET_OBJECTS:parvelin_rlp>
  $<TARGET_OBJECTS:parvelin_payload>)
set_target_properties(parvelin_library PROPERTIES
  OUTPUT_NAME parvelin
  EXPORT_NAME parvelin
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_include_directories(parvelin_library INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(parvelin_library INTERFACE cxx_std_20)
target_link_libraries(parvelin_library INTERFACE PkgConfig::SECP256K1 OpenSSL::Crypto Threads::Threads)
add_library(parvelin::parvelin ALIAS parvelin_library)

install(TARGETS parvelin
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES README.md docs/FORMAT.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

# The offline page (docs/web.md), which the tool's user hands over to a
# correspondent who cannot install anything: one HTML file, built by the
# preset web (`make web`) into build-web/, installed as
# share/parvelin/parvelin.html byte for byte, so that its SHA-256 is the one
# `make web` printed. It comes from that other build, so it may be missing
# here: `make install` and `make package` build it first, a bare
# `cmake --install` says that it left it out, and a package without it is
# refused (PackageTree.cmake).
set(PARVELIN_PAGE ${PROJECT_SOURCE_DIR}/build-web/parvelin.html CACHE FILEPATH
    "The offline page as the preset web builds it, installed with the tool")
install(FILES ${PARVELIN_PAGE}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/parvelin RENAME parvelin.html COMPONENT tool OPTIONAL)
install(CODE "if(NOT EXISTS \"${PARVELIN_PAGE}\")
  message(STATUS \"Not installed: the offline page, ${PARVELIN_PAGE} (make web builds it)\")
endif()" COMPONENT tool)

install(TARGETS parvelin_library EXPORT parvelinTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY include/parvelin
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

set(PARVELIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/parvelin)
install(EXPORT parvelinTargets
  NAMESPACE parvelin::
  DESTINATION ${PARVELIN_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/parvelinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/parvelinConfig.cmake
  INSTALL_DESTINATION ${PARVELIN_CMAKE_DIR})
# 0.x releases may change the interface from one minor version to the next.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/parvelinConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/parvelinConfig.cmake
  ${PROJECT_BINARY_DIR}/parvelinConfigVersion.cmake
  DESTINATION ${PARVELIN_CMAKE_DIR}
  COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so that the tree
# can be installed anywhere (`cmake --install build --prefix DIR`), unless
# the directories were given as absolute paths.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(PARVELIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(PARVELIN_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  set(PARVELIN_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  file(RELATIVE_PATH PARVELIN_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" PARVELIN_PC_TO_PREFIX "${PARVELIN_PC_TO_PREFIX}")
  set(PARVELIN_PC_PREFIX "\${pcfiledir}/${PARVELIN_PC_TO_PREFIX}")
  set(PARVELIN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  set(PARVELIN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
configure_file(cmake/parvelin.pc.in ${PROJECT_BINARY_DIR}/parvelin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/parvelin.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
