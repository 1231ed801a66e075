# tracks/: every way a track reaches the engine, and the load generation that
# lets the newest load win: local files with the band-split pseudo-stems, the
# demo tracks shipped with the program, the synthesised grooves, and remote
# stems with their disk cache.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

add_library(ovrin_tracks STATIC
  ${OVRIN_DESKTOP_SRC}/tracks/track_loading.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/local_files.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/band_split.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/demo_tracks.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/grooves.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/groove_loading.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/remote_stems.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/stem_cache.cpp)
target_include_directories(ovrin_tracks PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_tracks
  PUBLIC ovrin_bridge ovrin_decode ovrin_net ovrin_state ovrin_text Threads::Threads)
# The last place demo tracks are looked for: this source tree's own resources.
target_compile_definitions(ovrin_tracks
  PRIVATE OVRIN_DEV_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/resources")

# --- Demo tracks -------------------------------------------------------------
# Rendered from our own synthesis and encoded to AAC at build time, so that no
# audio lives in git. Each track is encoded into the build tree (next to the
# program: <build>/platforms/desktop/resources/bundled_tracks) and copied into
# the (ignored) source-tree folder. Files are moved into place whole, so that
# several build folders can share the source-tree copy.
find_program(OVRIN_FFMPEG ffmpeg REQUIRED)

add_executable(ovrin_demo_track_generator
  ${CMAKE_SOURCE_DIR}/tools/demo_tracks/demo_track_generator.cpp
  ${CMAKE_SOURCE_DIR}/tools/demo_tracks/vocal_line.cpp
  ${OVRIN_DESKTOP_SRC}/tracks/grooves.cpp)
target_include_directories(ovrin_demo_track_generator PRIVATE
  ${OVRIN_DESKTOP_SRC} ${CMAKE_SOURCE_DIR}/tools/demo_tracks)
# A build tool: optimised and without sanitizers in every preset, so the step stays quick.
set_target_properties(ovrin_demo_track_generator PROPERTIES
  COMPILE_OPTIONS "-O2;-Wall;-Wextra"
  LINK_OPTIONS "")

# The demo tracks' sung line, for its tests (the generator builds its own copy).
add_library(ovrin_demo_vocal_line STATIC
  ${CMAKE_SOURCE_DIR}/tools/demo_tracks/vocal_line.cpp)
target_include_directories(ovrin_demo_vocal_line PUBLIC ${CMAKE_SOURCE_DIR}/tools/demo_tracks)
target_link_libraries(ovrin_demo_vocal_line PUBLIC ovrin_tracks)

set(OVRIN_DEMO_TRACK_IDS
  neosoul-cm-88 jrock-em-148 blues-a-108 citypop-am-114
  slowblues-gm-68 funk-em-106 jazz-bb-132 bossa-dm-124)
set(OVRIN_DEMO_STEMS vocals other bass drums)
set(OVRIN_BUNDLED_TRACKS_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/resources/bundled_tracks)
set(OVRIN_BUNDLED_TRACKS_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources/bundled_tracks)
string(MD5 ovrin_build_tag "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${ovrin_build_tag}" 0 10 ovrin_build_tag)

set(ovrin_demo_outputs)
foreach(id ${OVRIN_DEMO_TRACK_IDS})
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/demo_track_stage/${id})
  set(build_dir ${OVRIN_BUNDLED_TRACKS_BUILD_DIR}/${id})
  set(source_dir ${OVRIN_BUNDLED_TRACKS_SOURCE_DIR}/${id})
  set(outputs)
  set(steps)
  foreach(stem ${OVRIN_DEMO_STEMS})
    set(built ${build_dir}/${stem}.m4a)
    set(copied ${source_dir}/${stem}.m4a)
    set(part ${stem}.m4a.${ovrin_build_tag}.part)
    list(APPEND outputs ${built} ${copied})
    list(APPEND steps
      COMMAND ${OVRIN_FFMPEG} -nostdin -loglevel error -y -i ${stage}/${stem}.wav
              -c:a aac -b:a 128k -map_metadata -1 -fflags +bitexact -flags:a +bitexact
              -f ipod ${build_dir}/${part}
      COMMAND ${CMAKE_COMMAND} -E rename ${build_dir}/${part} ${built}
      COMMAND ${CMAKE_COMMAND} -E copy ${built} ${source_dir}/${part}
      COMMAND ${CMAKE_COMMAND} -E rename ${source_dir}/${part} ${copied})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ovrin_demo_track_generator ${id} ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${build_dir} ${source_dir}
    ${steps}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    DEPENDS ovrin_demo_track_generator
    COMMENT "Rendering demo track ${id}"
    VERBATIM)
  list(APPEND ovrin_demo_outputs ${outputs})
endforeach()
add_custom_target(ovrin_demo_tracks ALL DEPENDS ${ovrin_demo_outputs})

# --- Tests and benchmarks ----------------------------------------------------
ovrin_desktop_test(tracks_track_loading_test ovrin_tracks)
ovrin_desktop_test(tracks_local_files_test ovrin_tracks)
ovrin_desktop_test(tracks_band_split_test ovrin_tracks)
ovrin_desktop_test(tracks_grooves_test ovrin_tracks)
ovrin_desktop_test(tracks_demo_vocal_line_test ovrin_demo_vocal_line)
ovrin_desktop_test(tracks_track_stem_url_test ovrin_tracks)
ovrin_desktop_test(tracks_groove_loading_test ovrin_tracks)
ovrin_desktop_test(tracks_demo_tracks_test ovrin_tracks)
if(OVRIN_BUILD_TESTS)
  # The network tests run against an in-process HTTPS server.
  pkg_check_modules(OVRIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  ovrin_desktop_test(tracks_remote_stems_test ovrin_tracks PkgConfig::OVRIN_HTTPLIB)
  # Both read the demo tracks the build renders.
  add_dependencies(tracks_demo_tracks_test ovrin_demo_tracks)
  add_dependencies(tracks_remote_stems_test ovrin_demo_tracks)
endif()
ovrin_desktop_fuzz(tracks_track_stem_url_fuzz ovrin_tracks)

# make bench: a five-minute MP3 decoded, resampled and split, and loaded whole
# both as now and stage by stage, against ffmpeg.
ovrin_desktop_bench(tracks_load_decode_bench ovrin_tracks)
if(TARGET tracks_load_decode_bench)
  # The split as it ran before, from the tests' reference.
  target_include_directories(tracks_load_decode_bench PRIVATE ${OVRIN_DESKTOP_TESTS})
endif()
ovrin_desktop_bench(tracks_grooves_bench ovrin_tracks)
