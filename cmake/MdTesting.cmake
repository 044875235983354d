# md_add_test(NAME name SOURCES a.cc b.cc LIBS lib1 lib2 [TIMEOUT seconds])
# Builds one GoogleTest executable per subsystem and registers each of its tests with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)
# MD_SOURCE_DIR and MD_BINARY_DIR reach each test through this file rather than the ENVIRONMENT
# property, which test discovery would split at the semicolon between the two.
set(MD_TEST_ENV_SOURCE ${CMAKE_CURRENT_LIST_DIR}/md_test_env.cc)

function(md_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${MD_TEST_ENV_SOURCE})
  target_compile_definitions(${T_NAME} PRIVATE MD_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             MD_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# md_add_library(NAME name [LIBS ...]): a static library of every .cc file in the calling folder
# (sub-folders excluded); public headers are included as "folder/file.h" from the root.
function(md_add_library)
  cmake_parse_arguments(L "" "NAME" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${L_NAME} STATIC ${srcs})
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
endfunction()
