# Our own code is warning-free; third-party headers are included as SYSTEM. Development and CI
# builds (scripts/build.sh) turn warnings into errors; a packager's plain build does not, so a
# newer or older compiler's new diagnostics never stop it.
option(ZENTIL_WERROR "Treat warnings in our own code as errors" OFF)
function(zentil_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers)
  if(ZENTIL_WERROR)
    # GCC 12 reports std::string copies inlined at -O3 as overlapping (a known false positive).
    target_compile_options(${target} PRIVATE -Werror
      $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=restrict>)
  endif()
endfunction()

# A GoogleTest executable registered with CTest; every test gets a time limit.
function(zentil_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  zentil_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# A source that must not compile, and the compiler's message that says why. The test builds
# the source's object library (left out of the normal build) and passes when that build fails
# with the message.
function(zentil_compile_fail_test name)
  cmake_parse_arguments(T "" "SOURCE;MESSAGE" "LIBS" ${ARGN})
  add_library(${name}_source OBJECT EXCLUDE_FROM_ALL ${T_SOURCE})
  target_link_libraries(${name}_source PRIVATE ${T_LIBS})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name}_source)
  # One build of the tree at a time; a compile on a loaded machine can take minutes.
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${T_MESSAGE}" TIMEOUT 600
    RESOURCE_LOCK zentil_build_tree)
endfunction()
