# state/: the shared application state (AppAudioState with the engine handle,
# the track snapshot and the output status), its writer-preferring lock, the
# bounded task pool of the blocking work, and the seams the shell fills in
# (Emitter, Dialogs).

find_package(Threads REQUIRED)

add_library(ovrin_state STATIC
  ${OVRIN_DESKTOP_SRC}/state/app_audio_state.cpp
  ${OVRIN_DESKTOP_SRC}/state/rw_lock.cpp
  ${OVRIN_DESKTOP_SRC}/state/task_pool.cpp)
target_include_directories(ovrin_state PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_state PUBLIC ovrin_core Threads::Threads)

ovrin_desktop_test(state_rw_lock_test ovrin_state)
ovrin_desktop_test(state_task_pool_test ovrin_state)
