# Script run by ctest: builds the library example (examples/host) against an installed
# Tabulon as docs/library.md tells a reader to, runs it and checks what it reports, so
# that the guide and the program it shows stay true of the library.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step(${CMAKE_COMMAND} --install ${TABULON_BUILD_DIR} --prefix ${prefix})
run_step(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}")
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(MAKE_DIRECTORY ${WORK_DIR}/out)
run_step(${WORK_DIR}/build/tabulon_example ${EXAMPLE_DIR}/orders.xlsx ${WORK_DIR}/out)
string(REGEX REPLACE "no PDF: [^\n]*\n" "" seen "${step_output}")
set(expected "Orders of Smith | Bolts | total 12
Orders of Jones | Bolts | total 12
Orders of Brown | Bolts | total 12
Orders of Lee | Bolts | total 12
error: Template ${WORK_DIR}/out/missing.xlsx not found!
example ok
")
if(NOT seen STREQUAL expected)
  message(FATAL_ERROR "the example reported:\n${step_output}\ninstead of:\n${expected}")
endif()
foreach(name smith Jones Brown Lee)
  if(NOT EXISTS ${WORK_DIR}/out/${name}.xlsx)
    message(FATAL_ERROR "the example wrote no ${name}.xlsx")
  endif()
endforeach()
find_program(SOFFICE soffice)
if(SOFFICE AND NOT EXISTS ${WORK_DIR}/out/smith.pdf)
  message(FATAL_ERROR "LibreOffice is installed, yet the example wrote no PDF:\n${step_output}")
endif()
