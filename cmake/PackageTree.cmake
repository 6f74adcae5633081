# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staging tree, before the
# packages are made from it; it checks that the offline page is there, and
# finishes the tree as Debian's own tools would.
#
# Every folder gets mode 0755. Installing makes folders through mkdir, whose
# mode the umask narrows, so without this a build under umask 077 would make
# packages with private folders.
#
# Binaries and static libraries lose the sections a package has no use for
# (.comment, .note), and the archive members their time stamps, with the
# options dh_strip uses.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

# The tool's package carries the offline page, which another build makes
# (Install.cmake): without it, no package.
set(pages ${entries})
list(FILTER pages INCLUDE REGEX "/share/parvelin/parvelin\\.html$")
if(NOT pages)
  message(FATAL_ERROR "The package would lack the offline page share/parvelin/parvelin.html: "
                      "build it first (make web), or run make package")
endif()

foreach(path IN LISTS entries)
  if(IS_SYMLINK "${path}")
    continue()
  elseif(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(path MATCHES "/bin/[^/]+$" AND CPACK_PARVELIN_STRIP)
    execute_process(COMMAND "${CPACK_PARVELIN_STRIP}" --remove-section=.comment --remove-section=.note
                            "${path}" COMMAND_ERROR_IS_FATAL ANY)
  elseif(path MATCHES "\\.a$" AND CPACK_PARVELIN_STRIP)
    execute_process(COMMAND "${CPACK_PARVELIN_STRIP}" --strip-debug --remove-section=.comment
                            --remove-section=.note --enable-deterministic-archives
                            "${path}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
