# export/: the practice mix rendered offline and written as a WAV file, and
# the WAV writer itself.

find_package(nlohmann_json REQUIRED)

add_library(ovrin_export STATIC
  ${OVRIN_DESKTOP_SRC}/export/export_wav.cpp
  ${OVRIN_DESKTOP_SRC}/export/wav_writer.cpp)
target_include_directories(ovrin_export PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_export
  PUBLIC ovrin_bridge ovrin_state ovrin_text
  PRIVATE nlohmann_json::nlohmann_json)

ovrin_desktop_test(export_wav_writer_test ovrin_export ovrin_decode)
ovrin_desktop_test(export_wav_test ovrin_export ovrin_decode ovrin_tracks)
