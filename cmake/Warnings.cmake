# pelora_warnings(target): the project's warning set, errors when PELORA_WERROR is on.
set(PELORA_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(PELORA_WERROR)
  list(APPEND PELORA_WARNING_FLAGS -Werror)
endif()

function(pelora_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PELORA_WARNING_FLAGS}>)
endfunction()

# pelora_include_tree(target PUBLIC|PRIVATE): headers of the calling folder,
# by their path from the source root ("engine/slice.h"), and nothing else.
# Each target gets a tree of its own in the build folder holding one link per
# entry of its folder, so a module reaches another's headers only by linking
# it. A subfolder with a CMakeLists.txt of its own is another target
# (ui/gtk/) and is left out. A further folder (from the source root) may
# follow, linked whole, for a header-only neighbour:
# pelora_include_tree(fuzz_x PRIVATE tests/support).
function(pelora_include_tree target scope)
  set(tree ${CMAKE_BINARY_DIR}/include/${target})
  # Rebuilt on each configure, so an entry moved away leaves no stale link.
  file(REMOVE_RECURSE ${tree})
  file(RELATIVE_PATH own ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(MAKE_DIRECTORY ${tree}/${own})
  # CONFIGURE_DEPENDS: a new header in the folder reconfigures, and so gets its link.
  file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${entry}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt)
      continue()
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${entry} ${tree}/${own}/${entry} SYMBOLIC)
  endforeach()
  foreach(folder ${ARGN})
    get_filename_component(parent ${tree}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${tree})
endfunction()

# pelora_library(name SOURCES... [LIBS ...]): one static library per module.
function(pelora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  pelora_warnings(${name})
  pelora_include_tree(${name} PUBLIC)
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# After the strip of a packaged install (CPack's), removes the .comment and
# .note sections that plain strip keeps and Debian's tools drop (lintian:
# binary-has-unneeded-section). A plain `cmake --install` does not strip.
function(pelora_install_strip_sections target component)
  if(WIN32 OR NOT CMAKE_STRIP)
    return()
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
                      RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"cannot remove the unneeded sections of ${target}\")
      endif()
    endif()" COMPONENT ${component})
endfunction()
