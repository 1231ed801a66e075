# bridge/: the core's door: the engine wrappers with their error texts, the
# analysis bridge with its strict reader, and the telemetry pump.

find_package(nlohmann_json REQUIRED)

add_library(ovrin_bridge STATIC
  ${OVRIN_DESKTOP_SRC}/bridge/core_bridge.cpp
  ${OVRIN_DESKTOP_SRC}/bridge/analysis_bridge.cpp
  ${OVRIN_DESKTOP_SRC}/bridge/telemetry_pump.cpp)
target_include_directories(ovrin_bridge PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_bridge
  PUBLIC ovrin_state ovrin_text ovrin_core
  PRIVATE nlohmann_json::nlohmann_json)

ovrin_desktop_test(bridge_telemetry_test ovrin_bridge)
ovrin_desktop_test(bridge_analysis_test ovrin_bridge)
ovrin_desktop_test(bridge_core_bridge_test ovrin_bridge)
ovrin_desktop_fuzz(bridge_analysis_parse_fuzz ovrin_bridge)
