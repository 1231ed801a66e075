# update/: the program's self-update: the update manifest on the content host,
# the signed release archive (minisign over libsodium), its download with
# progress events, and the switch of the installation folder.

find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVRIN_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(ovrin_update STATIC
  ${OVRIN_DESKTOP_SRC}/update/app_update.cpp
  ${OVRIN_DESKTOP_SRC}/update/installation.cpp
  ${OVRIN_DESKTOP_SRC}/update/minisign.cpp
  ${OVRIN_DESKTOP_SRC}/update/pending_update_state.cpp
  ${OVRIN_DESKTOP_SRC}/update/release_archive.cpp
  ${OVRIN_DESKTOP_SRC}/update/release_date.cpp
  ${OVRIN_DESKTOP_SRC}/update/semantic_version.cpp
  ${OVRIN_DESKTOP_SRC}/update/update_fetch.cpp
  ${OVRIN_DESKTOP_SRC}/update/update_manifest.cpp
  ${OVRIN_DESKTOP_SRC}/update/update_progress.cpp)
target_include_directories(ovrin_update PUBLIC ${OVRIN_DESKTOP_SRC})
# The manifest and the installer are fetched with net's HTTPS client.
target_link_libraries(ovrin_update
  PUBLIC ovrin_state ovrin_text
  PRIVATE ovrin_net nlohmann_json::nlohmann_json ZLIB::ZLIB PkgConfig::OVRIN_SODIUM)

# --- Tests -------------------------------------------------------------------
if(OVRIN_BUILD_TESTS)
  set(ovrin_update_test_links ovrin_update PkgConfig::OVRIN_SODIUM)
  ovrin_desktop_test(update_semantic_version_test ovrin_update)
  ovrin_desktop_test(update_release_date_test ovrin_update)
  ovrin_desktop_test(update_progress_test ovrin_update)
  ovrin_desktop_test(update_pending_state_test ovrin_update)
  ovrin_desktop_test(update_manifest_test ovrin_update)
  # These make keys, signatures and archives with the real tools.
  foreach(name update_minisign_test update_release_archive_test update_installation_test)
    ovrin_desktop_test(${name} ${ovrin_update_test_links})
  endforeach()
  # These serve them from the in-process HTTPS test server on 127.0.0.1.
  pkg_check_modules(OVRIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(OVRIN_BUILD_TESTS)
  ovrin_desktop_test(update_commands_test ${ovrin_update_test_links} PkgConfig::OVRIN_HTTPLIB
                     nlohmann_json::nlohmann_json)
endif()
if(OVRIN_BUILD_TESTS)
  # End to end with this build's own `ovrin` as the release, installed by a
  # stand-in for the running program.
  add_executable(update_install_driver ${OVRIN_DESKTOP_TESTS}/update_install_driver.cpp)
  target_link_libraries(update_install_driver PRIVATE ovrin_update)
  ovrin_desktop_test(update_install_program_test PkgConfig::OVRIN_SODIUM PkgConfig::OVRIN_HTTPLIB
                     nlohmann_json::nlohmann_json)
  target_compile_definitions(update_install_program_test PRIVATE
    OVRIN_PROGRAM="$<TARGET_FILE:ovrin>"
    OVRIN_UPDATE_DRIVER="$<TARGET_FILE:update_install_driver>")
  add_dependencies(update_install_program_test ovrin update_install_driver)
endif()
ovrin_desktop_fuzz(update_manifest_fuzz ovrin_update PkgConfig::OVRIN_SODIUM)
ovrin_desktop_fuzz(update_release_archive_fuzz ovrin_update)
