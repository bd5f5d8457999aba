# Helpers shared by every folder's CMakeLists.txt.
include(GoogleTest)

# zavo_library(<name> SOURCES ... [DEPS ...]): one static library of the engine.
function(zavo_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# zavo_test(<name> SOURCES ... [LIBS ...] [DEFINITIONS ...] [DEPENDS ...]): one GoogleTest program; CTest runs
# each test in its own process so that process-wide state cannot leak from one test into the next, and each
# process names its shared objects under a name space of its own. The fuzz build makes no test programs.
function(zavo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  if(ZAVO_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:zavo_test_name_space>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} zavo_testkit GTest::gmock GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# zavo_bench(<name> SOURCES ... [LIBS ...]): one Google Benchmark program.
function(zavo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zavo_fuzzer(<name> SOURCE <file> CORPUS <dir> [LIBS ...]): a target that defines LLVMFuzzerTestOneInput.
# With ZAVO_FUZZ (clang) it becomes a libFuzzer program; otherwise it is linked with a replay driver that runs
# the corpus and seeded mutations of it, and CTest runs that replay (also under AddressSanitizer in CI; the
# ThreadSanitizer build leaves it out).
function(zavo_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(ZAVO_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_dependencies(zavo_fuzzers ${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${name} ${F_CORPUS}\n")
  else()
    add_executable(${name} ${F_SOURCE} ${PROJECT_SOURCE_DIR}/tests/common/fuzz_replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    # The replay parses on one thread: the plain and the AddressSanitizer builds run it; under ThreadSanitizer it
    # would only be slow.
    if(NOT ZAVO_SANITIZE_THREAD)
      add_test(NAME ${name}.replay COMMAND ${name} ${F_CORPUS})
      set_tests_properties(${name}.replay PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
