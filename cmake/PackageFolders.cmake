# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staging tree, before the
# packages are made from it: every folder gets mode 0755. Installing makes
# folders through mkdir, whose mode the umask narrows, so without this a
# build under umask 077 would make packages with private folders.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS folders)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
