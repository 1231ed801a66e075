# separation/: four stems from a local song on the user's processor: the model
# catalogue, the model files and their verified download, ONNX Runtime loaded
# at run time, the spectral transforms and resampler around the model, the
# chunked inference with its bounded streaming blend, the output guards, the
# progress events, the Base64 stem codec, the separation job and the bodies of
# the model commands.

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)

# The inference path alone, also built into the memory probe below.
set(OVRIN_SEPARATION_INFERENCE_SOURCES
  ${OVRIN_DESKTOP_SRC}/separation/ort_runtime.cpp
  ${OVRIN_DESKTOP_SRC}/separation/spectral_transforms.cpp
  ${OVRIN_DESKTOP_SRC}/separation/stem_separation.cpp
  ${OVRIN_DESKTOP_SRC}/separation/output_guards.cpp
  ${OVRIN_DESKTOP_SRC}/separation/ai_progress.cpp)
add_library(ovrin_separation STATIC
  ${OVRIN_SEPARATION_INFERENCE_SOURCES}
  ${OVRIN_DESKTOP_SRC}/separation/stem_base64.cpp
  ${OVRIN_DESKTOP_SRC}/separation/model_catalog.cpp
  ${OVRIN_DESKTOP_SRC}/separation/model_files.cpp
  ${OVRIN_DESKTOP_SRC}/separation/model_http.cpp
  ${OVRIN_DESKTOP_SRC}/separation/catalog_fetch.cpp
  ${OVRIN_DESKTOP_SRC}/separation/model_download.cpp
  ${OVRIN_DESKTOP_SRC}/separation/model_list.cpp
  ${OVRIN_DESKTOP_SRC}/separation/separation_job.cpp
  ${OVRIN_DESKTOP_SRC}/separation/ai_commands.cpp)
target_include_directories(ovrin_separation PUBLIC ${OVRIN_DESKTOP_SRC})
# The catalogue and the model files are fetched with net's HTTPS client.
target_link_libraries(ovrin_separation
  PUBLIC ovrin_tracks ovrin_bridge ovrin_net ovrin_state ovrin_text Threads::Threads ${CMAKE_DL_LIBS}
  PRIVATE OpenSSL::Crypto nlohmann_json::nlohmann_json)
# The transforms are specified operation by operation in single precision.
target_compile_options(ovrin_separation PRIVATE -ffp-contract=off)

# ONNX Runtime comes from scripts/bootstrap.sh into third_party/; the build
# tree keeps a copy, the second place the program looks.
set(OVRIN_ORT_SOURCE_LIBRARY ${CMAKE_SOURCE_DIR}/third_party/onnxruntime/libonnxruntime.so.1)
set(OVRIN_ORT_BUILD_LIBRARY ${CMAKE_BINARY_DIR}/onnxruntime/libonnxruntime.so.1)
if(EXISTS ${OVRIN_ORT_SOURCE_LIBRARY})
  configure_file(${OVRIN_ORT_SOURCE_LIBRARY} ${OVRIN_ORT_BUILD_LIBRARY} COPYONLY)
endif()
target_compile_definitions(ovrin_separation PRIVATE OVRIN_ORT_BUILD_LIBRARY="${OVRIN_ORT_BUILD_LIBRARY}")

# The tests' models are written at test time by Debian's python with python3-onnx.
set(OVRIN_TEST_MODEL_SCRIPT ${CMAKE_SOURCE_DIR}/tools/separation_models/make_test_models.py)
function(ovrin_separation_test name)
  ovrin_desktop_test(${name} ${ARGN})
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE OVRIN_TEST_MODEL_SCRIPT="${OVRIN_TEST_MODEL_SCRIPT}")
  endif()
endfunction()

ovrin_separation_test(separation_transforms_test ovrin_separation)
ovrin_separation_test(separation_codec_test ovrin_separation)
ovrin_separation_test(separation_guards_test ovrin_separation)
ovrin_separation_test(separation_progress_test ovrin_separation)
ovrin_separation_test(separation_inference_test ovrin_separation)
if(TARGET separation_inference_test)
  target_compile_definitions(separation_inference_test PRIVATE OVRIN_ORT_TEST_LIBRARY="${OVRIN_ORT_BUILD_LIBRARY}")
endif()

# The memory probe: the separation sources built optimised, without sanitizers.
if(OVRIN_BUILD_TESTS)
  add_executable(separation_memory_probe
    ${OVRIN_DESKTOP_TESTS}/tools/separation_memory_probe.cpp
    ${OVRIN_SEPARATION_INFERENCE_SOURCES}
    ${OVRIN_DESKTOP_SRC}/text/json_text.cpp)
  target_include_directories(separation_memory_probe PRIVATE
    ${OVRIN_DESKTOP_SRC} ${CMAKE_SOURCE_DIR}/core/include)
  target_link_libraries(separation_memory_probe PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(separation_memory_probe PRIVATE
    OVRIN_ORT_BUILD_LIBRARY="${OVRIN_ORT_BUILD_LIBRARY}")
  set_target_properties(separation_memory_probe PROPERTIES
    COMPILE_OPTIONS "-O2;-ffp-contract=off;-Wall;-Wextra"
    LINK_OPTIONS "")
  # Measures resident memory and keeps several cores busy: it runs alone.
  add_executable(separation_memory_test ${OVRIN_DESKTOP_TESTS}/separation_memory_test.cpp)
  target_link_libraries(separation_memory_test PRIVATE ovrin_separation GTest::gtest_main)
  target_include_directories(separation_memory_test PRIVATE ${OVRIN_DESKTOP_SRC} ${OVRIN_DESKTOP_TESTS})
  target_compile_definitions(separation_memory_test PRIVATE
    OVRIN_TEST_MODEL_SCRIPT="${OVRIN_TEST_MODEL_SCRIPT}"
    OVRIN_MEMORY_PROBE="$<TARGET_FILE:separation_memory_probe>")
  add_dependencies(separation_memory_test separation_memory_probe)
  add_test(NAME separation_memory_test.SeparationMemory.WorkingMemoryIsBoundedWhateverTheLength
           COMMAND separation_memory_test)
  set_tests_properties(separation_memory_test.SeparationMemory.WorkingMemoryIsBoundedWhateverTheLength
                       PROPERTIES RUN_SERIAL TRUE)
endif()

# make bench: seconds per minute of stereo audio for the pipeline and the model.
ovrin_desktop_bench(separation_pipeline_bench ovrin_separation)
if(TARGET separation_pipeline_bench)
  target_compile_definitions(separation_pipeline_bench PRIVATE OVRIN_TEST_MODEL_SCRIPT="${OVRIN_TEST_MODEL_SCRIPT}")
endif()

ovrin_separation_test(separation_catalog_test ovrin_separation)
ovrin_separation_test(separation_model_files_test ovrin_separation)
if(OVRIN_BUILD_TESTS)
  # The network tests run against an in-process HTTPS server.
  pkg_check_modules(OVRIN_SEPARATION_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  ovrin_separation_test(separation_network_test ovrin_separation PkgConfig::OVRIN_SEPARATION_HTTPLIB)
  ovrin_separation_test(separation_job_test ovrin_separation PkgConfig::OVRIN_SEPARATION_HTTPLIB)
endif()

ovrin_desktop_fuzz(separation_catalog_fuzz ovrin_separation)
