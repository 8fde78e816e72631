# Helpers that keep every subsystem's CMakeLists.txt a few lines long.

# lumvo_library(<name> DEPS <libs...>)
# A static library of every .cpp in the calling folder; headers are included
# as "<subsystem>/<Header>.h" from src/.
function(lumvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# lumvo_tests(<prefix> DEPS <libs...> [SOURCES <files...>] [TIMEOUT <s>])
# One GoogleTest binary <prefix>_<File> for each *Test.cpp in the calling
# folder (or each given source), each test a CTest test run from the build
# directory, where the run-time libraries lie as the program expects them.
# [ENVIRONMENT <NAME=value>] sets a variable for each test (its own TZ, say).
function(lumvo_tests prefix)
  if(NOT LUMVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;SOURCES;ENVIRONMENT" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(environment "")
  if(ARG_ENVIRONMENT)
    set(environment ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  foreach(source ${sources})
    get_filename_component(base ${source} NAME_WE)
    set(name ${prefix}_${base})
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} lumvo_testing GTest::gtest GTest::gmock
                                          GTest::gtest_main)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS unit ${environment}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# lumvo_fuzzer(<name> SOURCES <files...> DEPS <libs...> [CORPUS <dir>])
# A libFuzzer binary, built only in the clang fuzz build, and a CTest test
# (label "fuzz") that runs it for LUMVO_FUZZ_SECONDS on its seed corpus.
function(lumvo_fuzzer name)
  if(NOT LUMVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  set(seeds "")
  if(ARG_CORPUS)
    set(seeds ${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DWORK=${work} -DSEEDS=${seeds}
            -DSECONDS=${LUMVO_FUZZ_SECONDS} -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
