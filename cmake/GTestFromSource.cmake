# GoogleTest built from source with the project's compiler, for builds whose
# target cannot use the installed libraries (a cross build: Debian's libgtest
# is for the build machine). Defines GTest::gtest and GTest::gtest_main, and
# points find_package(GTest) at them so that the tests need no change.
if(NOT EXISTS "${TARNWICK_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in '${TARNWICK_GTEST_SOURCE_DIR}' "
                      "(Debian's googletest package installs them in /usr/src/googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory("${TARNWICK_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
# find_package(GTest) first looks for a package configuration: this one
# says that the targets already exist.
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/gtest-from-source" CACHE PATH
    "GoogleTest package configuration (targets built from source)" FORCE)
