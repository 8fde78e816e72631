# Helpers that keep every subsystem's CMakeLists.txt a few lines long.

# Layering: a library's headers are reachable only through a folder of its
# own in the build tree, layers/<name>/<folder>, a link to its source folder.
# That folder is on the include path of the library and of what links it
# (transitively), and of nothing else, so "#include "<folder>/X.h"" of a
# library that is not below fails to compile.
function(lumvo_layer name folder)
  set(layer ${PROJECT_BINARY_DIR}/layers/${name})
  # Nothing left from an earlier configure may stay reachable.
  file(REMOVE_RECURSE ${layer})
  file(MAKE_DIRECTORY ${layer})
  set_property(GLOBAL APPEND PROPERTY LUMVO_LAYERS ${name})
  set_property(GLOBAL PROPERTY LUMVO_LAYER_FOLDER_${name} ${folder})
  set(layer ${layer} PARENT_SCOPE)
endfunction()

# lumvo_library(<name> DEPS <libs...>)
# A static library of every .cpp in the calling folder; its headers are
# included as "<folder>/<Header>.h", by itself and by what links it.
function(lumvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  lumvo_layer(${name} ${folder})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${layer}/${folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${layer})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL PROPERTY LUMVO_LAYER_DEPS_${name} ${ARG_DEPS})
endfunction()

# lumvo_interface(<name> HEADERS <headers...> [DEPS <libs...>])
# An interface target that shows only the given headers of the calling
# folder (as "<folder>/<Header>.h"), for code that must see a library's face
# without its implementation.
function(lumvo_interface name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  lumvo_layer(${name} ${folder})
  file(MAKE_DIRECTORY ${layer}/${folder})
  foreach(header ${ARG_HEADERS})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${layer}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${name} INTERFACE ${layer})
  target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  set_property(GLOBAL PROPERTY LUMVO_LAYER_DEPS_${name} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY LUMVO_LAYER_HEADERS_${name} ${ARG_HEADERS})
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
  # libFuzzer checks every input for leaks as it runs; the extra check at
  # exit adds nothing and its tracer sometimes dies under a loaded machine,
  # failing a clean run.
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0
            ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DWORK=${work} -DSEEDS=${seeds}
            -DSECONDS=${LUMVO_FUZZ_SECONDS} -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# lumvo_layering_tests()
# After every library is added: one test per library ("layering.<name>")
# that preprocesses one header of every layer and expects exactly the
# library's own, its DEPS' (transitively) and theirs to be found.
function(lumvo_layering_tests)
  if(NOT LUMVO_TESTS)
    return()
  endif()
  get_property(layers GLOBAL PROPERTY LUMVO_LAYERS)
  # One header per layer; a library's is one that no interface shows, so
  # that seeing an interface never counts as seeing the whole library.
  set(shown "")
  foreach(layer ${layers})
    get_property(folder GLOBAL PROPERTY LUMVO_LAYER_FOLDER_${layer})
    get_property(headers GLOBAL PROPERTY LUMVO_LAYER_HEADERS_${layer})
    foreach(header ${headers})
      list(APPEND shown ${folder}/${header})
    endforeach()
  endforeach()
  foreach(layer ${layers})
    get_property(folder GLOBAL PROPERTY LUMVO_LAYER_FOLDER_${layer})
    get_property(headers GLOBAL PROPERTY LUMVO_LAYER_HEADERS_${layer})
    if(headers)
      list(GET headers 0 header)
      set(probe_${layer} ${folder}/${header})
    else()
      file(GLOB candidates RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
      list(SORT candidates)
      list(REMOVE_ITEM candidates ${shown})
      if(candidates)
        list(GET candidates 0 probe_${layer})
      endif()
    endif()
  endforeach()
  foreach(layer ${layers})
    get_target_property(type ${layer} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    # The layers below, transitively.
    set(below ${layer})
    set(queue ${layer})
    while(queue)
      list(POP_FRONT queue current)
      get_property(deps GLOBAL PROPERTY LUMVO_LAYER_DEPS_${current})
      foreach(dep ${deps})
        if(dep IN_LIST layers AND NOT dep IN_LIST below)
          list(APPEND below ${dep})
          list(APPEND queue ${dep})
        endif()
      endforeach()
    endwhile()
    set(visible "")
    set(hidden "")
    foreach(other ${layers})
      if(NOT probe_${other})
        continue()
      endif()
      # An interface's headers belong to its folder's library as well.
      get_property(folder GLOBAL PROPERTY LUMVO_LAYER_FOLDER_${other})
      set(seen FALSE)
      foreach(b ${below})
        get_property(bfolder GLOBAL PROPERTY LUMVO_LAYER_FOLDER_${b})
        get_target_property(btype ${b} TYPE)
        if(b STREQUAL other OR (bfolder STREQUAL folder AND NOT btype STREQUAL "INTERFACE_LIBRARY"))
          set(seen TRUE)
        endif()
      endforeach()
      if(seen)
        list(APPEND visible ${probe_${other}})
      else()
        list(APPEND hidden ${probe_${other}})
      endif()
    endforeach()
    add_test(NAME layering.${layer}
      COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DCOMPILER=${CMAKE_CXX_COMPILER}
              "-DINCLUDES=$<TARGET_PROPERTY:${layer},INCLUDE_DIRECTORIES>"
              "-DVISIBLE=${visible}" "-DHIDDEN=${hidden}"
              -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake)
    set_tests_properties(layering.${layer} PROPERTIES LABELS unit TIMEOUT 120)
  endforeach()
endfunction()
