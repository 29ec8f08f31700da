# cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P check_catalog.cmake
# The catalogs against the code: every po/*.po and the template hold exactly
# the texts the code and layouts mark today, each .po translates all of them
# (nothing untranslated or fuzzy), and msgfmt --check accepts it (formats
# included).
find_program(MSGFMT msgfmt REQUIRED)
find_program(MSGATTRIB msgattrib REQUIRED)
find_program(MSGCOMM msgcomm REQUIRED)
file(MAKE_DIRECTORY "${WORK_DIR}")
set(fresh "${WORK_DIR}/fresh.pot")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCE_DIR} -DOUTPUT=${fresh}
          -P "${SOURCE_DIR}/po/extract_messages.cmake"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot extract the texts")
endif()

set(failures "")
# entries(<var> <tool output>): the msgid lines of its messages, the header aside.
function(entries out text)
  string(REGEX MATCHALL "(^|\n)msgid \"[^\"][^\n]*" found "${text}")
  string(REPLACE "\n" "" found "${found}")
  list(JOIN found "\n  " lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

file(GLOB catalogs "${SOURCE_DIR}/po/*.po")
list(APPEND catalogs "${SOURCE_DIR}/po/pelora-installer.pot")
foreach(catalog IN LISTS catalogs)
  get_filename_component(name "${catalog}" NAME)
  # Texts only one side has: gone from the code, or not in the catalog yet.
  execute_process(COMMAND "${MSGCOMM}" --unique "${fresh}" "${catalog}"
                  OUTPUT_VARIABLE unique RESULT_VARIABLE result)
  entries(lines "${unique}")
  if(NOT result EQUAL 0 OR lines)
    string(APPEND failures "${name}: texts that are not the code's, or missing (regenerate "
           "the template with the pelora_pot target, then msgmerge):\n  ${lines}\n")
  endif()
  if(name MATCHES "\\.pot$")
    continue()
  endif()
  execute_process(COMMAND "${MSGFMT}" --check -o /dev/null "${catalog}"
                  ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(APPEND failures "${name}: msgfmt --check fails:\n${errors}\n")
  endif()
  foreach(kind untranslated only-fuzzy)
    execute_process(COMMAND "${MSGATTRIB}" --${kind} --no-obsolete "${catalog}"
                    OUTPUT_VARIABLE listed RESULT_VARIABLE result)
    entries(lines "${listed}")
    if(NOT result EQUAL 0 OR lines)
      string(APPEND failures "${name}: ${kind} entries:\n  ${lines}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH catalogs checked)
message(STATUS "${checked} catalogs match the code's texts")
