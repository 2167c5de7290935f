# The source tree these helpers belong to (also when a separate project, like the Windows cross build, includes them).
get_filename_component(K7_HELPERS_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Adds every direct sub-folder of DIR (relative to the source root) that holds a CMakeLists.txt, in name order.
function(k7_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${child}")
      add_subdirectory("${child}" "${CMAKE_BINARY_DIR}/${rel}")
    endif()
  endforeach()
endfunction()

# k7_library(NAME SOURCES... [DEPS ...]): a static library of ours with warnings as errors, include root src/.
function(k7_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${K7_HELPERS_ROOT}/src")
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE k7_warnings)
endfunction()

# k7_test(NAME SOURCES... DEPS ... [LABELS ...] [RUN_SERIAL]): one GoogleTest program registered with CTest;
# with RUN_SERIAL its tests run while no other test does.
function(k7_test name)
  cmake_parse_arguments(A "RUN_SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock k7_warnings)
  target_compile_definitions(${name} PRIVATE
    K7_SOURCE_DIR="${CMAKE_SOURCE_DIR}" K7_SHARED_DIR="${K7_SHARED_DIR}" K7_BINARY_DIR="${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  set(properties LABELS "${A_LABELS}")
  if(A_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# k7_fuzzer(NAME SOURCES... DEPS ...): a libFuzzer target (clang, -fsanitize=fuzzer), built when K7_FUZZ is ON.
function(k7_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
