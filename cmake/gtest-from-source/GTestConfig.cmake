# GTest::gtest and GTest::gtest_main are built from source in this project
# (cmake/GTestFromSource.cmake); there is nothing to import.
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "GoogleTest targets from source are missing")
endif()
