# Include directories that draw the arrows: a library sees its own headers
# and those of what it links, nothing else, so an include against the arrows
# does not build.
#
# Headers are included by their folder ("rlp/typecache.h",
# "parvelin/rlp.h"), and src/ and include/parvelin/ hold every library's. So
# each library's include directories are folders of its own in the build
# tree, holding links to its own source folder and to its own public
# headers and to nothing else:
#
#   parvelin_headers(target [API header.h ...] [OWN folder [PRIVATE]])
#
# API: its headers in include/parvelin/, seen by whatever links it.
# OWN: its folder below src/ (e.g. crypto/ecies), seen by whatever links it,
# or with PRIVATE by the library alone (tests that look inside take it with
# parvelin_look_inside).

function(parvelin_link from to)
  if(NOT IS_SYMLINK ${to} AND NOT EXISTS ${to})
    get_filename_component(parent ${to} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    # A copy where the system makes no links; it is taken again only in a
    # new build folder.
    file(CREATE_LINK ${from} ${to} SYMBOLIC COPY_ON_ERROR)
  endif()
endfunction()

function(parvelin_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE" "OWN" "API")
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  set(root ${PROJECT_BINARY_DIR}/headers/${target})
  if(arg_API)
    foreach(header IN LISTS arg_API)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/include/parvelin/${header})
        message(FATAL_ERROR "${target}: no include/parvelin/${header}")
      endif()
      parvelin_link(${PROJECT_SOURCE_DIR}/include/parvelin/${header} ${root}/api/parvelin/${header})
    endforeach()
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}/api>)
  endif()
  if(arg_OWN)
    parvelin_link(${PROJECT_SOURCE_DIR}/src/${arg_OWN} ${root}/own/${arg_OWN})
    if(arg_PRIVATE)
      target_include_directories(${target} PRIVATE ${root}/own)
    else()
      target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}/own>)
    endif()
  endif()
endfunction()

# A test of a library's inner steps includes its private headers too.
function(parvelin_look_inside target library)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
endfunction()
