# Start-up and wiring (library quorvel_app) and the executable quorvel. Defined once every
# group file has been read, because start-up links nearly all of them.
function(quorvel_define_app)
  set(needed quorvel_ui quorvel_audio quorvel_keys quorvel_foundation quorvel_shell
             quorvel_platform_runtime quorvel_platform_key_simulator)
  foreach(target ${needed})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "quorvel: the program needs ${target}")
    endif()
  endforeach()
  add_library(quorvel_app STATIC ${CMAKE_SOURCE_DIR}/src/lib.cpp)
  target_link_libraries(quorvel_app
    PUBLIC quorvel_shell quorvel_core
    PRIVATE quorvel_platform_runtime quorvel_platform_key_simulator)
  add_executable(quorvel ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(quorvel PRIVATE quorvel_app)
  install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_define_app)
