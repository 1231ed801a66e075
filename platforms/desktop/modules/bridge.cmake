# The first layer of the desktop program: the shared application state and its
# locks, the bridge to the core, the audio output, the telemetry pump, the
# analysis bridge and the audio side of start-up.

find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)

# The writer-preferring reader-writer lock behind the engine and the snapshot.
add_library(ovrin_rw_lock STATIC
  ${OVRIN_DESKTOP_SRC}/lib/rw_lock.cpp)
target_include_directories(ovrin_rw_lock PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_rw_lock PUBLIC Threads::Threads)

# The JSON number and string texts of the result writers.
add_library(ovrin_json_text STATIC
  ${OVRIN_DESKTOP_SRC}/lib/json_text.cpp)
target_include_directories(ovrin_json_text PUBLIC ${OVRIN_DESKTOP_SRC})

# The default output device through the sound server (RtAudio on PulseAudio).
add_library(ovrin_audio_output STATIC
  ${OVRIN_DESKTOP_SRC}/audio_io/audio_output.cpp)
target_include_directories(ovrin_audio_output PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_audio_output
  PUBLIC ovrin_rw_lock ovrin_core Threads::Threads
  PRIVATE PkgConfig::RTAUDIO)

# Application state, core bridge, analysis bridge, telemetry pump, audio start-up.
add_library(ovrin_desktop_base STATIC
  ${OVRIN_DESKTOP_SRC}/lib/app_audio_state.cpp
  ${OVRIN_DESKTOP_SRC}/lib/audio_startup.cpp
  ${OVRIN_DESKTOP_SRC}/lib/telemetry_pump.cpp
  ${OVRIN_DESKTOP_SRC}/ffi/core_bridge.cpp
  ${OVRIN_DESKTOP_SRC}/ffi/analysis_bridge.cpp)
target_include_directories(ovrin_desktop_base PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_desktop_base
  PUBLIC ovrin_audio_output ovrin_rw_lock ovrin_json_text ovrin_core Threads::Threads
  PRIVATE ovrin_path_text nlohmann_json::nlohmann_json)

# Tests. The device test starts its own PulseAudio daemon with a null sink.
ovrin_desktop_test(base_rw_lock_test ovrin_rw_lock)
ovrin_desktop_test(base_output_test ovrin_desktop_base)
ovrin_desktop_test(base_telemetry_test ovrin_desktop_base)
ovrin_desktop_test(base_analysis_test ovrin_desktop_base)
ovrin_desktop_test(base_core_bridge_test ovrin_desktop_base ovrin_path_text)
ovrin_desktop_test(base_audio_startup_test ovrin_desktop_base)
ovrin_desktop_test(base_audio_device_test ovrin_desktop_base)
ovrin_desktop_test(base_output_alloc_test ovrin_desktop_base)
ovrin_desktop_fuzz(base_analysis_parse_fuzz ovrin_desktop_base)

# The device callback's render time per buffer as a share of the buffer period.
ovrin_desktop_bench(base_callback_bench ovrin_desktop_base)
