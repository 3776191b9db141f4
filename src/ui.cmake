# User interface logic: the generated application context, the command dispatcher and
# the tray. The shell may add shell/context itself; whoever comes first defines it.
if(NOT TARGET quorvel_shell_context)
  add_subdirectory(${CMAKE_SOURCE_DIR}/shell/context ${CMAKE_BINARY_DIR}/shell/context)
endif()

set(context_data_cpp ${CMAKE_BINARY_DIR}/generated/context_data.cpp)
file(GLOB config_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*.json)
add_custom_command(OUTPUT ${context_data_cpp}
  COMMAND context_gen ${CMAKE_SOURCE_DIR}/config ${QUORVEL_UPDATE_ENDPOINT}
    ${QUORVEL_UPDATE_PUBKEY} ${context_data_cpp}
  DEPENDS context_gen ${config_files}
  COMMENT "Generating the application context"
  VERBATIM)

add_library(quorvel_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
  ${context_data_cpp})
target_link_libraries(quorvel_ui
  PUBLIC quorvel_shell quorvel_shell_context quorvel_foundation quorvel_embedded_pages
  PRIVATE Threads::Threads)
list(APPEND QUORVEL_SRC_GROUPS ui)
