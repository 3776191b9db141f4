# The command bodies, the web-page shortcut and the updater, served by the dispatcher's
# library quorvel_ui; the shell's updater facility (HTTPS on libcurl, minisign on
# libsodium) is a library of its own, quorvel_shell_updater.
pkg_check_modules(QUORVEL_UPDATER_DEPS REQUIRED IMPORTED_TARGET libcurl libsodium openssl)

add_library(quorvel_shell_updater STATIC ${CMAKE_SOURCE_DIR}/shell/updater.cpp)
target_link_libraries(quorvel_shell_updater
  PUBLIC quorvel_platform_common quorvel_shell_context
  PRIVATE quorvel_shell PkgConfig::QUORVEL_UPDATER_DEPS nlohmann_json::nlohmann_json fmt::fmt)

add_library(quorvel_ui_bodies STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_bodies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_retry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_window.cpp)
target_link_libraries(quorvel_ui_bodies
  PUBLIC quorvel_shell quorvel_shell_updater quorvel_foundation quorvel_platform_audio
         quorvel_platform_key_simulator
  PRIVATE quorvel_ui quorvel_dictation quorvel_keys quorvel_audio quorvel_transcribe
          quorvel_platform_runtime quorvel_platform_log
          Threads::Threads)
# The dispatcher's table names the bodies, and the bodies relabel the dispatcher library's
# tray: the two static libraries link each other.
target_link_libraries(quorvel_ui PUBLIC quorvel_ui_bodies)
list(APPEND QUORVEL_SRC_GROUPS ui_bodies)
