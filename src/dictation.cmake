# Dictation orchestration, the dictation and Escape shortcuts, the overlay's stored place.
add_library(quorvel_dictation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dictation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictation_result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcuts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_position.cpp)
target_link_libraries(quorvel_dictation
  PUBLIC quorvel_platform_common quorvel_platform_monitor quorvel_foundation
         quorvel_platform_log Threads::Threads)
list(APPEND QUORVEL_SRC_GROUPS dictation)
