# The Windows installer's tests: the program file's resources (read on the
# host with binutils and icoutils), and the installer run under Wine.
find_program(PELORA_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
find_program(PELORA_WRESTOOL wrestool REQUIRED)
add_test(NAME app_windows_program_file
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_program_file_test.sh
          $<TARGET_FILE:pelora-installer> ${PELORA_OBJDUMP} ${PELORA_WRESTOOL} ${PROJECT_VERSION})
set_tests_properties(app_windows_program_file PROPERTIES LABELS "app;windows" TIMEOUT 60)
