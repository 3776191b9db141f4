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

# The flow on the program's real modules. Defined once every group file has been read,
# because it links groups whose files come later in the order.
function(quorvel_define_dictation_wiring)
  # The command save_overlay_position is served by the dispatcher's library.
  if(TARGET quorvel_ui)
    target_link_libraries(quorvel_ui PUBLIC quorvel_dictation)
  endif()
  set(needed quorvel_shell quorvel_audio quorvel_keys quorvel_transcribe
             quorvel_platform_runtime quorvel_platform_secret_store)
  foreach(target ${needed})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "quorvel: the dictation wiring needs ${target}")
    endif()
  endforeach()
  add_library(quorvel_dictation_wiring STATIC
    ${CMAKE_SOURCE_DIR}/src/dictation_wiring.cpp
    ${CMAKE_SOURCE_DIR}/src/dictation_session.cpp)
  target_link_libraries(quorvel_dictation_wiring
    PUBLIC quorvel_dictation quorvel_shell
    PRIVATE quorvel_audio quorvel_keys quorvel_transcribe quorvel_platform_runtime
            quorvel_platform_secret_store Threads::Threads)
  target_link_libraries(quorvel_core INTERFACE quorvel_dictation_wiring)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_define_dictation_wiring)
