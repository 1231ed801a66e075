# self_test/: the --self-test mode: ten checks of the native audio path without
# a window or audio device, their report and its private work folder.

set(OVRIN_SELF_TEST_SOURCES
  ${OVRIN_DESKTOP_SRC}/self_test/number_text.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/self_test_report.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/work_dir.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/check_band_split.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/check_decoding.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/check_groove.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/check_offline_exports.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/check_paths.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/check_realtime.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/check_theory.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/fixtures.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/run_native_self_test.cpp)
set(OVRIN_SELF_TEST_LINKS
  ovrin_tracks ovrin_export ovrin_decode ovrin_bridge ovrin_text ovrin_core)

add_library(ovrin_self_test STATIC
  ${OVRIN_SELF_TEST_SOURCES}
  ${OVRIN_DESKTOP_SRC}/self_test/fault_seam_none.cpp)
target_include_directories(ovrin_self_test PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_self_test PUBLIC ${OVRIN_SELF_TEST_LINKS})

ovrin_desktop_test(self_test_report_test ovrin_self_test)
ovrin_desktop_test(self_test_work_dir_test ovrin_self_test)

if(OVRIN_BUILD_TESTS)
  # The same checks, made to fail on request (OVRIN_SELF_TEST_FORCE_FAIL names
  # the check) in a test build of the program, to show the failure path.
  add_library(ovrin_self_test_fault_seam STATIC
    ${OVRIN_SELF_TEST_SOURCES}
    ${OVRIN_DESKTOP_SRC}/self_test/fault_seam_env.cpp)
  target_include_directories(ovrin_self_test_fault_seam PUBLIC ${OVRIN_DESKTOP_SRC})
  target_link_libraries(ovrin_self_test_fault_seam PUBLIC ${OVRIN_SELF_TEST_LINKS})

  # The program itself, built in app/.
  find_package(nlohmann_json REQUIRED)
  # Serial: the checks time themselves (the groove synthesis under 3 s), and
  # beside other runs under the sanitizers they would measure the machine's load.
  ovrin_desktop_test(self_test_program_test SERIAL nlohmann_json::nlohmann_json)
  target_compile_definitions(self_test_program_test PRIVATE
    OVRIN_PROGRAM="$<TARGET_FILE:ovrin>"
    OVRIN_FAULT_SEAM_PROGRAM="$<TARGET_FILE:ovrin_fault_seam>")
  add_dependencies(self_test_program_test ovrin ovrin_fault_seam)

  # What CI runs on every submission: the program itself, headless, with no
  # audio server to reach; the fault-seam variable is set to show that the
  # program itself ignores it.
  set(self_test_cli_work ${CMAKE_CURRENT_BINARY_DIR}/self_test_cli_work)
  add_test(NAME self_test_cli_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${self_test_cli_work})
  set_tests_properties(self_test_cli_clean PROPERTIES FIXTURES_SETUP self_test_cli)
  add_test(NAME self_test_cli_headless
           COMMAND ovrin --self-test --self-test-dir ${self_test_cli_work})
  set_tests_properties(self_test_cli_headless PROPERTIES
    FIXTURES_REQUIRED self_test_cli
    RUN_SERIAL TRUE
    ENVIRONMENT_MODIFICATION
      "DISPLAY=unset:;WAYLAND_DISPLAY=unset:;PULSE_SERVER=set:unix:/nonexistent/ovrin-no-audio-server;OVRIN_SELF_TEST_FORCE_FAIL=set:realtime_process_ab_loop"
    FAIL_REGULAR_EXPRESSION "\"passed\": false")
endif()
