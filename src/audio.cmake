# Recording, cue sounds and the in-memory WAV writer (the dictation flow's audio).
find_package(fmt REQUIRED)

add_library(quorvel_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_dsp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_writer.cpp)
target_link_libraries(quorvel_audio
  PUBLIC quorvel_platform_common quorvel_platform_audio
  PRIVATE quorvel_platform_log fmt::fmt Threads::Threads)
list(APPEND QUORVEL_SRC_GROUPS audio)
