# What parvelin.exe carries for Windows itself (docs/windows.md):
#   - a version resource: FILEVERSION and PRODUCTVERSION the project's
#     version as four numbers, the strings FileVersion and ProductVersion
#     as the version is written, the product's name, description and
#     copyright, shown by Explorer's Properties;
#   - an application manifest: asInvoker, longPathAware, Windows 10 and 11;
#   - no link time stamp, so that two builds of the same sources give the
#     same bytes.
# Everything comes from project() and LICENSE.

set(PARVELIN_RC_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(PARVELIN_RC_DESCRIPTION "parvelin: ${PROJECT_DESCRIPTION}")
set(PARVELIN_RC_COMPANY "The parvelin developers")
# LICENSE's copyright line, then the licence's name.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE parvelin_copyright REGEX "^Copyright " LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE parvelin_licence LIMIT_COUNT 1)
if(NOT parvelin_copyright OR NOT parvelin_licence)
  message(FATAL_ERROR "LICENSE has no title or no copyright line for the version resource")
endif()
set(PARVELIN_RC_COPYRIGHT "${parvelin_copyright}. ${parvelin_licence}.")
foreach(text PARVELIN_RC_DESCRIPTION PARVELIN_RC_COMPANY PARVELIN_RC_COPYRIGHT)
  if(NOT "${${text}}" MATCHES "^[ -~]*$" OR "${${text}}" MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${text} must be printable ASCII without quotes or backslashes: ${${text}}")
  endif()
endforeach()

set(PARVELIN_RC_MANIFEST ${PROJECT_BINARY_DIR}/parvelin.exe.manifest)
configure_file(cmake/parvelin.exe.manifest.in ${PARVELIN_RC_MANIFEST} @ONLY)
configure_file(cmake/parvelin.rc.in ${PROJECT_BINARY_DIR}/parvelin.rc @ONLY)
target_sources(parvelin PRIVATE ${PROJECT_BINARY_DIR}/parvelin.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/parvelin.rc PROPERTIES OBJECT_DEPENDS ${PARVELIN_RC_MANIFEST})
target_link_options(parvelin PRIVATE LINKER:--no-insert-timestamp)
