# Foundation: data folder, .env loader, settings, history store, fatal failures.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(QUORVEL_FOUNDATION_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(quorvel_foundation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fatal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp)
target_link_libraries(quorvel_foundation
  PUBLIC quorvel_platform_common quorvel_platform_log nlohmann_json::nlohmann_json
  PRIVATE SQLite::SQLite3 PkgConfig::QUORVEL_FOUNDATION_GLIB Threads::Threads)
list(APPEND QUORVEL_SRC_GROUPS foundation)
