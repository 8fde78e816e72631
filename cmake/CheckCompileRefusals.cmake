# Run by the compile-refusal tests: compiles SOURCE (syntax only, with the
# include path INCLUDES) once without PROBE, which must compile, and once
# for each probe it names on a line "#if PROBE == <n>  // refused: <words>"
# (or "#elif"), which must fail with <words> in the compiler's messages.
set(flags -std=c++17 -Wall -Wextra -Werror -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()
set(failures "")
execute_process(COMMAND ${COMPILER} ${flags} ${SOURCE}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  string(APPEND failures "\nwithout a probe it should compile:\n${errors}")
endif()
file(STRINGS ${SOURCE} probes REGEX "^#(el)?if PROBE == [0-9]+ +// refused: ")
if(NOT probes)
  string(APPEND failures "\nno probe found in ${SOURCE}")
endif()
foreach(line ${probes})
  string(REGEX REPLACE "^#(el)?if PROBE == ([0-9]+) +// refused: (.*)$" "\\2" number "${line}")
  string(REGEX REPLACE "^#(el)?if PROBE == ([0-9]+) +// refused: (.*)$" "\\3" words "${line}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                          ${COMPILER} ${flags} -DPROBE=${number} ${SOURCE}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE errors)
  if(rc EQUAL 0)
    string(APPEND failures "\nprobe ${number} compiled; it should be refused (${words})")
  else()
    string(FIND "${errors}" "${words}" at)
    if(at EQUAL -1)
      string(APPEND failures "\nprobe ${number} was refused without \"${words}\":\n${errors}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "Compile refusals broken:${failures}")
endif()
