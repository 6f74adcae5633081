# Shell completion for the tool (completions/), installed with it, each file
# where its shell looks under the prefix:
#   bash  share/bash-completion/completions/parvelin   (the bash-completion package)
#   zsh   share/zsh/vendor-completions/_parvelin         under /usr (Debian's place for packages),
#         share/zsh/site-functions/_parvelin             elsewhere (/usr/local's is on zsh's $fpath)
#   fish  share/fish/vendor_completions.d/parvelin.fish  (fish reads it from each of $XDG_DATA_DIRS)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(parvelin_zsh_default ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(parvelin_zsh_default ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
set(PARVELIN_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions CACHE STRING
    "Where bash's completion for the tool is installed, under the prefix")
set(PARVELIN_ZSH_COMPLETION_DIR ${parvelin_zsh_default} CACHE STRING
    "Where zsh's completion for the tool is installed, under the prefix")
set(PARVELIN_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d CACHE STRING
    "Where fish's completion for the tool is installed, under the prefix")

install(FILES completions/parvelin.bash
  DESTINATION ${PARVELIN_BASH_COMPLETION_DIR} RENAME parvelin COMPONENT tool)
install(FILES completions/_parvelin
  DESTINATION ${PARVELIN_ZSH_COMPLETION_DIR} COMPONENT tool)
install(FILES completions/parvelin.fish
  DESTINATION ${PARVELIN_FISH_COMPLETION_DIR} COMPONENT tool)
