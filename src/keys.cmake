# The push-to-talk key and the text output (typing and pasting).
add_library(quorvel_keys STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste.cpp)
target_link_libraries(quorvel_keys
  PUBLIC quorvel_platform_common quorvel_platform_keyboard_hook
         quorvel_platform_key_simulator quorvel_platform_log
  PRIVATE quorvel_foundation Threads::Threads)
list(APPEND QUORVEL_SRC_GROUPS keys)
