# The Windows installer's tests: the program file's resources (read on the
# host with binutils and icoutils), and the installer run under Wine.
find_program(PELORA_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
find_program(PELORA_WRESTOOL wrestool REQUIRED)
add_test(NAME app_windows_program_file
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_program_file_test.sh
          $<TARGET_FILE:pelora-installer> ${PELORA_OBJDUMP} ${PELORA_WRESTOOL} ${PROJECT_VERSION}
          ${PELORA_ICOTOOL})
set_tests_properties(app_windows_program_file PROPERTIES LABELS "app;windows" TIMEOUT 60)

# The silent install end to end. The release service is a host program: the
# Linux build's (scripts/test --windows builds it in build/).
set(PELORA_HOST_BIN ${CMAKE_SOURCE_DIR}/build/bin CACHE PATH
    "Folder of the host's pelora-release-server for the Windows installer's tests")
add_test(NAME app_windows_silent_install
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_silent_install_test.sh
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:pelora-installer>
          $<TARGET_FILE:pelora-demo-setup> ${PELORA_HOST_BIN} ${CMAKE_BINARY_DIR}/test-pki
          ${CMAKE_CURRENT_BINARY_DIR}/install-test)
set_tests_properties(app_windows_silent_install PROPERTIES LABELS "app;windows" TIMEOUT 300)

# The silent install behind the proxy of the user's Windows settings (squid
# on the host): manual with its bypass list, a PAC script, and none.
add_test(NAME app_windows_system_proxy
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_system_proxy_test.sh
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:pelora-installer>
          $<TARGET_FILE:pelora-demo-setup> ${PELORA_HOST_BIN} ${CMAKE_BINARY_DIR}/test-pki
          ${CMAKE_CURRENT_BINARY_DIR}/install-test)
set_tests_properties(app_windows_system_proxy PROPERTIES LABELS "app;windows" TIMEOUT 300)

# What these tests need built: scripts/test --windows --targets app_windows_tests.
add_custom_target(app_windows_tests)
add_dependencies(app_windows_tests pelora-installer pelora-demo-setup pelora_test_pki)

# The window, under Wine on a private Xvfb display: both windows rendered at
# 1x and 2x against the headless back end's rendering (the Linux build's
# pelora_ui_screenshot), and an install started by a click on 开始安装, with
# a second instance bringing the window forward.
find_program(PELORA_XVFB_RUN xvfb-run REQUIRED)
add_executable(windows_window_driver windows_window_driver.cc)
pelora_warnings(windows_window_driver)
target_link_libraries(windows_window_driver PRIVATE user32 gdi32 shell32)
set_target_properties(windows_window_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/tests)
add_test(NAME app_windows_window_render
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_window_test.sh render
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:pelora_ui_screenshot> ${PELORA_HOST_BIN})
add_test(NAME app_windows_window_install
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_window_test.sh install
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:pelora-installer>
          $<TARGET_FILE:pelora-demo-setup> $<TARGET_FILE:windows_window_driver> ${PELORA_HOST_BIN}
          ${CMAKE_BINARY_DIR}/test-pki ${CMAKE_CURRENT_BINARY_DIR}/install-test)
set_tests_properties(app_windows_window_render app_windows_window_install PROPERTIES
  LABELS "app;windows" TIMEOUT 300)
add_dependencies(app_windows_tests pelora_ui_screenshot windows_window_driver)
