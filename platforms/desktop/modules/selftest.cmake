# The `ovrin` program: its entry with the command line, and the --self-test
# mode that checks the native audio path without a window or audio device.

find_package(nlohmann_json REQUIRED)

# Command-line reading: the self-test flags and the launch candidate.
add_library(ovrin_command_line STATIC
  ${OVRIN_DESKTOP_SRC}/main/command_line.cpp)
target_include_directories(ovrin_command_line PUBLIC ${OVRIN_DESKTOP_SRC})

# The report record, its JSON text and file, the detail number texts and the
# private work folder.
add_library(ovrin_self_test_report STATIC
  ${OVRIN_DESKTOP_SRC}/self_test/number_text.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/self_test_report.cpp
  ${OVRIN_DESKTOP_SRC}/self_test/work_dir.cpp)
target_include_directories(ovrin_self_test_report PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_self_test_report PUBLIC ovrin_json_text ovrin_path_text)

set(OVRIN_SELF_TEST_SOURCES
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
  ovrin_self_test_report ovrin_desktop_base ovrin_decode ovrin_band_split ovrin_wav_writer
  ovrin_grooves ovrin_path_text ovrin_core)

# `run_native_self_test` with its ten checks.
add_library(ovrin_self_test STATIC
  ${OVRIN_SELF_TEST_SOURCES}
  ${OVRIN_DESKTOP_SRC}/self_test/fault_seam_none.cpp)
target_include_directories(ovrin_self_test PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_self_test PUBLIC ${OVRIN_SELF_TEST_LINKS})

set(OVRIN_MAIN_SOURCES
  ${OVRIN_DESKTOP_SRC}/main/main.cpp
  ${OVRIN_DESKTOP_SRC}/main/self_test_mode.cpp)

add_executable(ovrin ${OVRIN_MAIN_SOURCES})
target_link_libraries(ovrin PRIVATE ovrin_command_line ovrin_self_test)

ovrin_desktop_test(selftest_report_test ovrin_self_test_report)
ovrin_desktop_test(selftest_work_dir_test ovrin_self_test_report)
ovrin_desktop_test(selftest_command_line_test ovrin_command_line)

if(OVRIN_BUILD_TESTS)
  # A test build of the program whose checks can be made to fail on request
  # (OVRIN_SELF_TEST_FORCE_FAIL names the check), to show the failure path.
  add_library(ovrin_self_test_fault_seam STATIC
    ${OVRIN_SELF_TEST_SOURCES}
    ${OVRIN_DESKTOP_SRC}/self_test/fault_seam_env.cpp)
  target_include_directories(ovrin_self_test_fault_seam PUBLIC ${OVRIN_DESKTOP_SRC})
  target_link_libraries(ovrin_self_test_fault_seam PUBLIC ${OVRIN_SELF_TEST_LINKS})
  add_executable(ovrin_fault_seam ${OVRIN_MAIN_SOURCES})
  target_link_libraries(ovrin_fault_seam PRIVATE ovrin_command_line ovrin_self_test_fault_seam)

  ovrin_desktop_test(selftest_program_test nlohmann_json::nlohmann_json)
  target_compile_definitions(selftest_program_test PRIVATE
    OVRIN_PROGRAM="$<TARGET_FILE:ovrin>"
    OVRIN_FAULT_SEAM_PROGRAM="$<TARGET_FILE:ovrin_fault_seam>")
  add_dependencies(selftest_program_test ovrin ovrin_fault_seam)

  # What CI runs on every submission: the program itself, headless, with no
  # audio server to reach; the fault-seam variable is set to show that the
  # program itself ignores it.
  set(selftest_cli_work ${CMAKE_CURRENT_BINARY_DIR}/selftest_cli_work)
  add_test(NAME selftest_cli_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${selftest_cli_work})
  set_tests_properties(selftest_cli_clean PROPERTIES FIXTURES_SETUP selftest_cli)
  add_test(NAME selftest_cli_headless
           COMMAND ovrin --self-test --self-test-dir ${selftest_cli_work})
  set_tests_properties(selftest_cli_headless PROPERTIES
    FIXTURES_REQUIRED selftest_cli
    ENVIRONMENT_MODIFICATION
      "DISPLAY=unset:;WAYLAND_DISPLAY=unset:;PULSE_SERVER=set:unix:/nonexistent/ovrin-no-audio-server;OVRIN_SELF_TEST_FORCE_FAIL=set:realtime_process_ab_loop"
    FAIL_REGULAR_EXPRESSION "\"passed\": false")
endif()
