# The Debian packages, made by CPack (`make package`, or the preset
# "package"), one per install component:
#   parvelin          the tool, man page, docs and offline page  (utils)
#   libparvelin-dev   the library, headers, CMake package, .pc   (libdevel)
#
# The packages are reproducible: every time stamp in them is the build's
# date (SOURCE_DATE_EPOCH, see Reproducible.cmake), and the files in them do
# not depend on the folder the build ran in. Configure with the prefix /usr
# (the preset does) so that the library lands in Debian's multiarch folder.

set(PARVELIN_MAINTAINER "The parvelin developers <parvelin@example.org>"
    CACHE STRING "Maintainer of the Debian packages, as Name <address>")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages want -DCMAKE_INSTALL_PREFIX=/usr (the preset \"package\" sets it)")
endif()

# The build's date in `format`: string(TIMESTAMP) reads SOURCE_DATE_EPOCH.
function(parvelin_date out format epoch)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP value "${format}" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
# Each package carries its own copyright file and changelog; the changelog's
# version is the project's.
parvelin_date(PARVELIN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" ${PARVELIN_SOURCE_DATE_EPOCH})
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_BINARY_DIR}/packaging/changelog
          -DOUT=${PROJECT_BINARY_DIR}/packaging/changelog.gz -P ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

foreach(pair "tool;parvelin" "dev;libparvelin-dev")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parvelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The parvelin developers")
set(CPACK_PACKAGE_CONTACT "${PARVELIN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PARVELIN_SOURCE_DATE_EPOCH ${PARVELIN_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
# Folders 0755 whatever the umask; binaries and archives stripped as
# dh_strip would.
set(CPACK_PARVELIN_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageTree.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_COMPONENTS_GROUPING IGNORE)

# Each component's description below begins with its own synopsis line.
# CPack's DEB generator would put the project's summary in front of it,
# unless the summary is CPack's own default, which it leaves out.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PARVELIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME parvelin)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_DESCRIPTION [=[send files privately to holders of secp256k1 keys
parvelin lets two people who each hold a secp256k1 key pair send each
other files that only the recipient can read. Run without options it makes
a key pair; -enc encrypts a file to the recipient's public key and -dec
decrypts it with the private key, restoring the file's name and contents.
.
Files are encrypted with ECIES on secp256k1 (AES-128-CTR, HMAC-SHA-256)
and streamed in bounded memory, so files of any size take about 10 MB.
.
The package also carries parvelin.html, one offline HTML page that does
the same three jobs in a web browser, with the same library compiled to
WebAssembly, for a correspondent who cannot install anything.]=])

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libparvelin-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libsecp256k1-dev, libssl-dev (>= 3)")
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[library behind parvelin: secp256k1 keys, ECIES and RLP (development files)
The static library libparvelin with its C++20 headers: secp256k1 key pairs
and their byte and text forms, the ECIES envelope (AES-128-CTR and
HMAC-SHA-256, whole or in pieces for large data) and a strict RLP codec.
.
Programs find it with find_package(parvelin) (the target
parvelin::parvelin) or with pkg-config (parvelin).]=])

include(CPack)
