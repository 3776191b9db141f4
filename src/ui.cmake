# User interface logic: the generated application context, the command dispatcher and
# the tray. The shell may add shell/context itself; whoever comes first defines it.
if(NOT TARGET quorvel_shell_context)
  add_subdirectory(${CMAKE_SOURCE_DIR}/shell/context ${CMAKE_BINARY_DIR}/shell/context)
endif()
