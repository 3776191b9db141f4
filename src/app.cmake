# Start-up and wiring (library quorvel_app) and the executable quorvel. Defined once every
# group file has been read, because start-up links nearly all of them; until the groups
# it needs exist, the executable is left out of the build.
function(quorvel_define_app)
  set(needed quorvel_ui quorvel_audio quorvel_keys quorvel_foundation quorvel_shell
             quorvel_platform_runtime quorvel_platform_key_simulator)
  foreach(target ${needed})
    if(NOT TARGET ${target})
      message(STATUS "quorvel: not built yet, ${target} is missing")
      return()
    endif()
  endforeach()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/commands.h)
    message(STATUS "quorvel: not built yet, the command dispatcher is missing")
    return()
  endif()
  add_library(quorvel_app STATIC ${CMAKE_SOURCE_DIR}/src/lib.cpp)
  target_link_libraries(quorvel_app
    PUBLIC quorvel_shell quorvel_core
    PRIVATE quorvel_platform_runtime quorvel_platform_key_simulator)
  add_executable(quorvel ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(quorvel PRIVATE quorvel_app)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_define_app)
