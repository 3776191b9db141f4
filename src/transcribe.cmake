# The speech services client: endpoints, the streaming and whole-recording sessions of
# speech recognition and polishing, WAV conversion and the retry pipeline.
pkg_check_modules(QUORVEL_TRANSCRIBE_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(quorvel_transcribe STATIC
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/asr_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/asr_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/endpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/polish_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/polish_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/recording_asr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/recording_polish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/retry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/retry_to_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe/wav.cpp)
target_link_libraries(quorvel_transcribe
  PUBLIC quorvel_foundation quorvel_platform_runtime quorvel_platform_websocket
         quorvel_platform_random quorvel_platform_secret_store quorvel_platform_log
  PRIVATE PkgConfig::QUORVEL_TRANSCRIBE_SODIUM)
list(APPEND QUORVEL_SRC_GROUPS transcribe)
