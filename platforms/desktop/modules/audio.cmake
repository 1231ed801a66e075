# audio/: the default output device through the sound server (RtAudio on
# PulseAudio) and the choice of its rate and buffer size.

find_package(PkgConfig REQUIRED)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)

add_library(ovrin_audio STATIC
  ${OVRIN_DESKTOP_SRC}/audio/audio_output.cpp)
target_include_directories(ovrin_audio PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_audio PUBLIC ovrin_state ovrin_core PRIVATE PkgConfig::RTAUDIO)

# The device test starts its own PulseAudio daemon with a null sink, and goes
# through the audio part of start-up.
ovrin_desktop_test(audio_output_test ovrin_audio ovrin_bridge)
ovrin_desktop_test(audio_output_alloc_test ovrin_audio ovrin_bridge)
ovrin_desktop_test(audio_device_test ovrin_app)

# The device callback's render time per buffer as a share of the buffer period.
ovrin_desktop_bench(audio_callback_bench ovrin_audio ovrin_bridge)
