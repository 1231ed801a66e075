# decode/: any accepted audio file or buffer to stereo floats at a chosen rate:
# FFmpeg reading through our own byte source, sample conversion, channel
# folding and the resampler.

find_package(PkgConfig REQUIRED)
pkg_check_modules(OVRIN_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

add_library(ovrin_decode STATIC
  ${OVRIN_DESKTOP_SRC}/decode/byte_source.cpp
  ${OVRIN_DESKTOP_SRC}/decode/decode.cpp
  ${OVRIN_DESKTOP_SRC}/decode/resample.cpp
  ${OVRIN_DESKTOP_SRC}/decode/sample_conversion.cpp)
target_include_directories(ovrin_decode PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_decode PUBLIC ovrin_state ovrin_text PRIVATE PkgConfig::OVRIN_FFMPEG)
# A multiply and an add, never fused: the four-lane and the one-at-a-time sums
# of the resampler must agree to the bit whatever the target machine.
set_source_files_properties(${OVRIN_DESKTOP_SRC}/decode/resample.cpp
                            PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

# The decoding tests write their WAV fixtures with the export's writer.
ovrin_desktop_test(decode_test ovrin_decode ovrin_export)
ovrin_desktop_test(decode_resample_test ovrin_decode)
# Watches the library's decoder opens, so it calls the library itself.
ovrin_desktop_test(decode_codec_surface_test ovrin_decode PkgConfig::OVRIN_FFMPEG ${CMAKE_DL_LIBS})
# Any bytes through decode_audio_bytes, for a bounded time under the sanitizers.
ovrin_desktop_fuzz(decode_fuzz ovrin_decode)
