# text/: small shared helpers at the bottom of the program: JSON number and
# string texts, the JSON reader's texts for values that do not convert, path
# texts, write loops and failure texts. Depends on nothing of ours.

find_package(nlohmann_json REQUIRED)

add_library(ovrin_text STATIC
  ${OVRIN_DESKTOP_SRC}/text/json_text.cpp
  ${OVRIN_DESKTOP_SRC}/text/json_value_text.cpp
  ${OVRIN_DESKTOP_SRC}/text/path_text.cpp)
target_include_directories(ovrin_text PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_text PUBLIC nlohmann_json::nlohmann_json)

ovrin_desktop_test(text_path_text_test ovrin_text)
ovrin_desktop_test(text_json_text_test ovrin_text nlohmann_json::nlohmann_json)
ovrin_desktop_test(text_unicode_text_test ovrin_text)
