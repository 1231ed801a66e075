# app/: the `ovrin` program: its entry, the command line and start-up (the
# audio first, then the state and the window). On top of every other folder.

add_library(ovrin_app STATIC
  ${OVRIN_DESKTOP_SRC}/app/command_line.cpp
  ${OVRIN_DESKTOP_SRC}/app/audio_startup.cpp
  ${OVRIN_DESKTOP_SRC}/app/run_app.cpp)
target_include_directories(ovrin_app PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_app PUBLIC ovrin_shell ovrin_embedded_assets ovrin_audio ovrin_bridge ovrin_state)

# The entry and the self-test branch are compiled into each program, so the
# test build can link the checks that fail on request instead.
set(OVRIN_MAIN_SOURCES
  ${OVRIN_DESKTOP_SRC}/app/main.cpp
  ${OVRIN_DESKTOP_SRC}/app/self_test_mode.cpp)

add_executable(ovrin ${OVRIN_MAIN_SOURCES})
target_link_libraries(ovrin PRIVATE ovrin_app ovrin_self_test)

ovrin_desktop_test(app_command_line_test ovrin_app)
ovrin_desktop_test(app_audio_startup_test ovrin_app)

if(OVRIN_BUILD_TESTS)
  # The window-less JSON-lines transport: tests only, never part of the program.
  add_executable(ovrin_test_transport ${OVRIN_DESKTOP_TESTS}/tools/ovrin_test_transport.cpp)
  target_link_libraries(ovrin_test_transport PRIVATE ovrin_app ovrin_shell_test_transport)
  ovrin_desktop_test(shell_test_transport_test ovrin_shell)
  add_dependencies(shell_test_transport_test ovrin_test_transport)
  target_compile_definitions(shell_test_transport_test PRIVATE
    OVRIN_TEST_TRANSPORT="$<TARGET_FILE:ovrin_test_transport>")

  add_executable(ovrin_fault_seam ${OVRIN_MAIN_SOURCES})
  target_link_libraries(ovrin_fault_seam PRIVATE ovrin_app ovrin_self_test_fault_seam)
endif()

# The window's figures need the whole start-up, so the bench lives here.
# A program that prints its figures (the window's timings do not fit a
# benchmark loop); make bench runs every program in benchmarks/.
if(OVRIN_BUILD_BENCH)
  add_executable(shell_window_bench ${OVRIN_DESKTOP_BENCH}/shell_window_bench.cpp)
  target_link_libraries(shell_window_bench PRIVATE ovrin_app)
  target_include_directories(shell_window_bench PRIVATE ${OVRIN_DESKTOP_SRC} ${OVRIN_DESKTOP_TESTS})
  set_target_properties(shell_window_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endif()
