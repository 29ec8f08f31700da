# cmake -DSOURCE_DIR=<source tree> -DOUTPUT=<file.pot> -P extract_messages.cmake
# Writes the catalog template: the texts the code marks (Translate("..."),
# PELORA_TR_NOOP("...")) and the layouts' text attributes (skin.its).
find_program(XGETTEXT xgettext REQUIRED)
# The folders' subfolders too: the windows (app/window/) and the toolkit's back ends.
file(GLOB_RECURSE code RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/app/*.cc" "${SOURCE_DIR}/app/*.h"
     "${SOURCE_DIR}/ui/*.cc" "${SOURCE_DIR}/ui/*.h"
     "${SOURCE_DIR}/common/*.cc" "${SOURCE_DIR}/common/*.h")
file(GLOB layouts RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/resources/skin/*.xml")
list(SORT code)
list(SORT layouts)
# File names without line numbers: the template changes only when texts do.
set(common_options
    --from-code=UTF-8 --add-location=file --sort-output --package-name=pelora-installer
    --package-version=1.0.0 --copyright-holder=Pelora\ developers
    --msgid-bugs-address=packages@pelora.example)
execute_process(
  COMMAND "${XGETTEXT}" ${common_options} --language=C++ --keyword=Translate
          --keyword=PELORA_TR_NOOP -o "${OUTPUT}" ${code}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE code_result)
if(NOT code_result EQUAL 0)
  message(FATAL_ERROR "xgettext failed on the code")
endif()
execute_process(
  COMMAND "${XGETTEXT}" ${common_options} --its=po/skin.its --join-existing -o "${OUTPUT}"
          ${layouts}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE layout_result)
if(NOT layout_result EQUAL 0)
  message(FATAL_ERROR "xgettext failed on the layouts")
endif()
