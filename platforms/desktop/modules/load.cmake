# Songs in and out: decoding, band-split pseudo-stems, track loading, local
# files and WAV export.

find_package(PkgConfig REQUIRED)
pkg_check_modules(OVRIN_LOAD_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

# Path texts for display and file access.
add_library(ovrin_path_text STATIC
  ${OVRIN_DESKTOP_SRC}/lib/path_text.cpp)
target_include_directories(ovrin_path_text PUBLIC ${OVRIN_DESKTOP_SRC})

# Any accepted audio file or buffer to stereo floats at a chosen rate.
add_library(ovrin_decode STATIC
  ${OVRIN_DESKTOP_SRC}/audio_io/byte_source.cpp
  ${OVRIN_DESKTOP_SRC}/audio_io/decode.cpp
  ${OVRIN_DESKTOP_SRC}/audio_io/resample.cpp
  ${OVRIN_DESKTOP_SRC}/audio_io/sample_conversion.cpp)
target_include_directories(ovrin_decode PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_decode PUBLIC ovrin_path_text PRIVATE PkgConfig::OVRIN_LOAD_FFMPEG)
# A multiply and an add, never fused: the four-lane and the one-at-a-time sums
# of the resampler must agree to the bit whatever the target machine.
set_source_files_properties(${OVRIN_DESKTOP_SRC}/audio_io/resample.cpp
                            PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

add_library(ovrin_band_split STATIC
  ${OVRIN_DESKTOP_SRC}/audio_io/band_split.cpp)
target_include_directories(ovrin_band_split PUBLIC ${OVRIN_DESKTOP_SRC})

add_library(ovrin_wav_writer STATIC
  ${OVRIN_DESKTOP_SRC}/audio_io/wav_writer.cpp)
target_include_directories(ovrin_wav_writer PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_wav_writer PUBLIC ovrin_path_text)

ovrin_desktop_test(load_path_text_test ovrin_path_text)
ovrin_desktop_test(load_decode_test ovrin_decode ovrin_wav_writer)
# Any bytes through decode_audio_bytes, for a bounded time under the sanitizers.
ovrin_desktop_fuzz(load_decode_fuzz ovrin_decode)
ovrin_desktop_test(load_resample_test ovrin_decode)
ovrin_desktop_test(load_band_split_test ovrin_band_split)
ovrin_desktop_test(load_wav_writer_test ovrin_wav_writer ovrin_decode)

# The load generation, the engine install and the snapshot swap.
add_library(ovrin_track_loading STATIC
  ${OVRIN_DESKTOP_SRC}/lib/track_loading.cpp)
target_include_directories(ovrin_track_loading PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_track_loading PUBLIC ovrin_desktop_base)

ovrin_desktop_test(load_track_loading_test ovrin_track_loading)

# Local files: the open dialog, drops and the launch file.
add_library(ovrin_local_files STATIC
  ${OVRIN_DESKTOP_SRC}/lib/local_files.cpp)
target_include_directories(ovrin_local_files PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_local_files PUBLIC ovrin_track_loading ovrin_decode ovrin_band_split)

ovrin_desktop_test(load_local_files_test ovrin_local_files)

# The practice mix as a WAV file.
find_package(nlohmann_json REQUIRED)
add_library(ovrin_export_wav STATIC
  ${OVRIN_DESKTOP_SRC}/lib/export_wav.cpp)
target_include_directories(ovrin_export_wav PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_export_wav
  PUBLIC ovrin_desktop_base ovrin_wav_writer
  PRIVATE nlohmann_json::nlohmann_json)

ovrin_desktop_test(load_export_wav_test ovrin_export_wav ovrin_decode ovrin_band_split)

# make bench: a five-minute MP3 decoded, resampled and split, against ffmpeg.
ovrin_desktop_bench(load_decode_bench ovrin_local_files)
