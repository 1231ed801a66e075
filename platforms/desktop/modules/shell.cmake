# shell/: the studio window's host: the command dispatcher and its argument
# kinds, the commands, the task pool, the host configuration, the embedded
# page's asset table and scheme, and the GTK/WebKitGTK adapter (the only code
# here that touches GTK or WebKit, always on the main thread).

find_package(nlohmann_json REQUIRED)

add_library(ovrin_shell STATIC
  ${OVRIN_DESKTOP_SRC}/shell/command_args.cpp
  ${OVRIN_DESKTOP_SRC}/shell/dispatcher.cpp
  ${OVRIN_DESKTOP_SRC}/shell/task_pool.cpp
  ${OVRIN_DESKTOP_SRC}/shell/engine_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/studio_commands.cpp)
target_include_directories(ovrin_shell PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_shell
  PUBLIC ovrin_bridge ovrin_state ovrin_text nlohmann_json::nlohmann_json)

ovrin_desktop_test(shell_dispatcher_test ovrin_shell)
ovrin_desktop_test(shell_engine_commands_test ovrin_shell)
