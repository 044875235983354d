# md_add_test(NAME name SOURCES a.cc b.cc LIBS lib1 lib2 [TIMEOUT seconds] [LOCK resource]
#             [WINDOW])
# Builds one GoogleTest executable per subsystem and registers each of its tests with CTest.
# Each test is labelled with the executable's name (`ctest -L '^thread_test$'`), or with "window"
# when WINDOW says the suite needs an X display; the sanitizer runs pick suites by these labels.
# LOCK keeps the tests from running at the same time as other tests holding the same resource.
# "x_display" stands for the desktop as a whole: the X display, and the stand-in installer and
# launcher processes that the program and the process utilities find and end by name, so that
# one test never counts or kills another test's processes.
find_package(GTest REQUIRED)
include(GoogleTest)
# MD_SOURCE_DIR and MD_BINARY_DIR reach each test through this file rather than the ENVIRONMENT
# property, which test discovery would split at the semicolon between the two.
set(MD_TEST_ENV_SOURCE ${CMAKE_CURRENT_LIST_DIR}/md_test_env.cc)

# Sanitizer builds run a few times slower, and so do the tests that wait on real work; their
# per-test timeouts are scaled by MD_TEST_TIMEOUT_SCALE (-D to choose it; 3 under a sanitizer).
if(NOT MD_TEST_TIMEOUT_SCALE)
  if(MD_SANITIZE)
    set(MD_TEST_TIMEOUT_SCALE 3)
  else()
    set(MD_TEST_TIMEOUT_SCALE 1)
  endif()
endif()

function(md_add_test)
  cmake_parse_arguments(T "WINDOW" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${MD_TEST_TIMEOUT_SCALE}")
  add_executable(${T_NAME} ${T_SOURCES} ${MD_TEST_ENV_SOURCE})
  target_compile_definitions(${T_NAME} PRIVATE MD_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             MD_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  set(lock_property)
  if(T_LOCK)
    set(lock_property RESOURCE_LOCK ${T_LOCK})
  endif()
  # One label only: test discovery would split a list of labels at its semicolon.
  set(label ${T_NAME})
  if(T_WINDOW)
    set(label window)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${label} ${lock_property})
endfunction()

# md_add_library(NAME name [PUBLIC libs...] [PRIVATE libs...]): a static library of every .cc
# file in the calling folder (sub-folders excluded); public headers are included as
# "folder/file.h" from the root. PUBLIC names the libraries whose headers the folder's own headers
# include, so that users of the library get them too; everything only its .cc files use is
# PRIVATE (a static library still hands those on to the final link).
function(md_add_library)
  cmake_parse_arguments(L "" "NAME" "PUBLIC;PRIVATE" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "md_add_library(${L_NAME}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${L_NAME} STATIC ${srcs})
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()
