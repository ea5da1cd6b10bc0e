# One static library per module: every .cpp under the module folder except tests/, fuzz/ and
# program entry points (main.cpp). Globbing keeps module CMakeLists small and conflict-free.
function(brisel_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|programs)/")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# One GoogleTest program per module from tests/*.cpp, labelled with the module name.
function(brisel_module_tests module lib)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${module}_tests ${tests})
  target_link_libraries(${module}_tests PRIVATE ${lib} ${ARGN} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${module}_tests PRIVATE
    BRISEL_IFC_SAMPLES_DIR="${BRISEL_IFC_SAMPLES_DIR}"
    BRISEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRISEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  # A hung test fails after five minutes instead of blocking the run.
  gtest_discover_tests(${module}_tests PROPERTIES LABELS ${module} TIMEOUT 300 DISCOVERY_TIMEOUT 120)
endfunction()

# libFuzzer targets from fuzz/*.cpp (clang, BRISEL_FUZZ=ON).
function(brisel_module_fuzzers lib)
  if(NOT BRISEL_FUZZ)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(f ${fuzzers})
    get_filename_component(n ${f} NAME_WE)
    add_executable(fuzz_${n} ${f})
    target_link_libraries(fuzz_${n} PRIVATE ${lib})
    target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
