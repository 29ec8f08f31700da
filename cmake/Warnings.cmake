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

# pelora_library(name SOURCES... [LIBS ...]): one static library per module.
function(pelora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  pelora_warnings(${name})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()
