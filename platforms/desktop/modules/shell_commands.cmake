# shell_commands/: the command bodies of the desktop shell that need neither
# GTK nor the dispatcher: track, export and theory commands over their
# argument records, external link opening (GIO), the stem hand-over with the
# page, the review ledger and the launch-file event latch. Built from
# src/shell/; the dispatcher registers these bodies.

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OVRIN_GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(ovrin_shell_commands STATIC
  ${OVRIN_DESKTOP_SRC}/shell/link_opening.cpp
  ${OVRIN_DESKTOP_SRC}/shell/stem_handover.cpp
  ${OVRIN_DESKTOP_SRC}/shell/review_ledger.cpp
  ${OVRIN_DESKTOP_SRC}/shell/pending_event.cpp
  ${OVRIN_DESKTOP_SRC}/shell/track_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/export_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/theory_commands.cpp)
target_include_directories(ovrin_shell_commands PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_shell_commands
  PUBLIC ovrin_export ovrin_tracks ovrin_bridge ovrin_net ovrin_state ovrin_text
  PRIVATE PkgConfig::OVRIN_GIO nlohmann_json::nlohmann_json)

# GLib's Base64 stands in for the stem codec in the hand-over tests and bench.
ovrin_desktop_test(shell_link_opening_test ovrin_shell_commands)
ovrin_desktop_test(shell_stem_handover_test ovrin_shell_commands PkgConfig::OVRIN_GIO)
ovrin_desktop_test(shell_review_ledger_test ovrin_shell_commands)
ovrin_desktop_test(shell_pending_event_test ovrin_shell_commands)
ovrin_desktop_test(shell_track_commands_test ovrin_shell_commands)
ovrin_desktop_test(shell_export_commands_test ovrin_shell_commands ovrin_decode)
ovrin_desktop_test(shell_theory_commands_test ovrin_shell_commands)
ovrin_desktop_fuzz(shell_stem_handover_fuzz ovrin_shell_commands)

# make bench: a five-minute track handed to the page and back.
ovrin_desktop_bench(shell_stem_handover_bench ovrin_shell_commands PkgConfig::OVRIN_GIO)
if(OVRIN_BUILD_BENCH)
  target_include_directories(shell_stem_handover_bench PRIVATE ${OVRIN_DESKTOP_TESTS})
endif()
