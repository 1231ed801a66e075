# shell/: the studio window's host: the command dispatcher and its argument
# kinds, the commands (engine and transport, tracks, export, theory, external
# links, the stem hand-over, the review ledger), the task pool, the host configuration, the embedded
# page's asset table and scheme, and the GTK/WebKitGTK adapter (the only code
# here that touches GTK or WebKit, always on the main thread).

find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVRIN_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(OVRIN_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(OVRIN_GIO REQUIRED IMPORTED_TARGET gio-2.0)

# --- The embedded page -------------------------------------------------------
# The table is built from the page's output folder, or from our placeholder
# page while the page has not been built. Configuring again picks up a page
# that appeared since.
set(OVRIN_WEB_DIST ${CMAKE_SOURCE_DIR}/platforms/web/dist)
if(EXISTS ${OVRIN_WEB_DIST}/index.html)
  set(OVRIN_PAGE_DIR ${OVRIN_WEB_DIST})
else()
  set(OVRIN_PAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources/placeholder_page)
endif()
foreach(watched ${CMAKE_SOURCE_DIR}/platforms ${CMAKE_SOURCE_DIR}/platforms/web ${OVRIN_WEB_DIST})
  if(EXISTS ${watched})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${watched})
  endif()
endforeach()
file(GLOB_RECURSE ovrin_page_files CONFIGURE_DEPENDS ${OVRIN_PAGE_DIR}/*)

set(OVRIN_ASSET_TOOL_DIR ${CMAKE_SOURCE_DIR}/tools/asset_table)
add_executable(ovrin_asset_table_generator
  ${OVRIN_ASSET_TOOL_DIR}/asset_table_generator.cpp
  ${OVRIN_ASSET_TOOL_DIR}/asset_table_builder.cpp)
target_include_directories(ovrin_asset_table_generator PRIVATE ${OVRIN_DESKTOP_SRC} ${OVRIN_ASSET_TOOL_DIR})
target_link_libraries(ovrin_asset_table_generator PRIVATE PkgConfig::OVRIN_BROTLI OpenSSL::Crypto)
# A build tool: optimised and without sanitizers in every preset.
set_target_properties(ovrin_asset_table_generator PROPERTIES
  COMPILE_OPTIONS "-O2;-Wall;-Wextra"
  LINK_OPTIONS "")

set(OVRIN_ASSET_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
set(OVRIN_ASSET_BLOB ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.bin)
add_custom_command(
  OUTPUT ${OVRIN_ASSET_SOURCE} ${OVRIN_ASSET_BLOB}
  COMMAND ovrin_asset_table_generator ${OVRIN_PAGE_DIR} ${OVRIN_ASSET_SOURCE} ${OVRIN_ASSET_BLOB}
  DEPENDS ovrin_asset_table_generator ${ovrin_page_files}
  COMMENT "Embedding the page from ${OVRIN_PAGE_DIR}"
  VERBATIM)
set_source_files_properties(${OVRIN_ASSET_SOURCE} PROPERTIES OBJECT_DEPENDS ${OVRIN_ASSET_BLOB})

add_library(ovrin_embedded_assets STATIC ${OVRIN_ASSET_SOURCE})
target_include_directories(ovrin_embedded_assets PUBLIC ${OVRIN_DESKTOP_SRC})

# --- The host layer -----------------------------------------------------------
# Everything but gtk_host.cpp builds and runs without a display.
add_library(ovrin_shell STATIC
  ${OVRIN_DESKTOP_SRC}/shell/command_args.cpp
  ${OVRIN_DESKTOP_SRC}/shell/dispatcher.cpp
  ${OVRIN_DESKTOP_SRC}/shell/engine_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/studio_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/host_config.cpp
  ${OVRIN_DESKTOP_SRC}/shell/asset_table.cpp
  ${OVRIN_DESKTOP_SRC}/shell/asset_server.cpp
  ${OVRIN_DESKTOP_SRC}/shell/page_bridge.cpp
  ${OVRIN_DESKTOP_SRC}/shell/host_context.cpp
  ${OVRIN_DESKTOP_SRC}/shell/link_opening.cpp
  ${OVRIN_DESKTOP_SRC}/shell/stem_handover.cpp
  ${OVRIN_DESKTOP_SRC}/shell/review_ledger.cpp
  ${OVRIN_DESKTOP_SRC}/shell/pending_event.cpp
  ${OVRIN_DESKTOP_SRC}/shell/track_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/export_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/theory_commands.cpp
  ${OVRIN_DESKTOP_SRC}/shell/menu_model.cpp
  ${OVRIN_DESKTOP_SRC}/shell/studio_window.cpp
  ${OVRIN_DESKTOP_SRC}/shell/gtk_host.cpp)
target_include_directories(ovrin_shell PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_shell
  PUBLIC ovrin_separation ovrin_update ovrin_export ovrin_tracks ovrin_bridge ovrin_net ovrin_state ovrin_text
         nlohmann_json::nlohmann_json PkgConfig::OVRIN_WEBKIT
  PRIVATE PkgConfig::OVRIN_BROTLI PkgConfig::OVRIN_GIO)

# --- Tests --------------------------------------------------------------------
if(OVRIN_BUILD_TESTS)
  # The window-less JSON-lines transport; its program is built by app/.
  add_library(ovrin_shell_test_transport STATIC ${OVRIN_DESKTOP_SRC}/shell/json_lines_transport.cpp)
  target_link_libraries(ovrin_shell_test_transport PUBLIC ovrin_shell)

  # The generator's code for the tests, which build tables from fixture folders.
  add_library(ovrin_asset_table_builder STATIC ${OVRIN_ASSET_TOOL_DIR}/asset_table_builder.cpp)
  target_include_directories(ovrin_asset_table_builder PUBLIC ${OVRIN_DESKTOP_SRC} ${OVRIN_ASSET_TOOL_DIR})
  target_link_libraries(ovrin_asset_table_builder PUBLIC ovrin_shell PkgConfig::OVRIN_BROTLI OpenSSL::Crypto)
endif()

ovrin_desktop_test(shell_dispatcher_test ovrin_shell)
ovrin_desktop_test(shell_engine_commands_test ovrin_shell)
ovrin_desktop_test(shell_asset_table_test ovrin_asset_table_builder ovrin_embedded_assets)
ovrin_desktop_test(shell_host_config_test ovrin_shell)
ovrin_desktop_test(shell_page_bridge_test ovrin_asset_table_builder)
ovrin_desktop_test(shell_window_test ovrin_asset_table_builder ovrin_embedded_assets)
if(OVRIN_BUILD_TESTS)
  # XTest types keys into the real program under the virtual display.
  pkg_check_modules(OVRIN_XTEST REQUIRED IMPORTED_TARGET xtst x11)
  target_link_libraries(shell_window_test PRIVATE PkgConfig::OVRIN_XTEST)
  target_compile_definitions(shell_window_test PRIVATE
    OVRIN_WINDOW_PAGE="${OVRIN_DESKTOP_TESTS}/fixtures/shell_window_page"
    OVRIN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
    OVRIN_PROGRAM="$<TARGET_FILE:ovrin>")
  add_dependencies(shell_window_test ovrin)
  target_compile_definitions(shell_page_bridge_test PRIVATE
    OVRIN_SHELL_FIXTURES="${OVRIN_DESKTOP_TESTS}/fixtures/shell_assets")
  target_compile_definitions(shell_asset_table_test PRIVATE
    OVRIN_SHELL_FIXTURES="${OVRIN_DESKTOP_TESTS}/fixtures/shell_assets"
    OVRIN_PAGE_DIR="${OVRIN_PAGE_DIR}")
endif()

# GLib's Base64 stands in for the stem codec in the hand-over tests and bench.
ovrin_desktop_test(shell_link_opening_test ovrin_shell)
ovrin_desktop_test(shell_stem_handover_test ovrin_shell PkgConfig::OVRIN_GIO)
ovrin_desktop_test(shell_review_ledger_test ovrin_shell)
ovrin_desktop_test(shell_pending_event_test ovrin_shell)
ovrin_desktop_test(shell_track_commands_test ovrin_shell)
ovrin_desktop_test(shell_export_commands_test ovrin_shell ovrin_decode)
ovrin_desktop_test(shell_theory_commands_test ovrin_shell)
ovrin_desktop_fuzz(shell_stem_handover_fuzz ovrin_shell)

# make bench: a five-minute track handed to the page and back.
ovrin_desktop_bench(shell_stem_handover_bench ovrin_shell PkgConfig::OVRIN_GIO)
if(OVRIN_BUILD_BENCH)
  target_include_directories(shell_stem_handover_bench PRIVATE ${OVRIN_DESKTOP_TESTS})
endif()
