# Script run by ctest: install, configure the host project against the install, build, run.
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
run_step(${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}")
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run_step(${WORK_DIR}/build/tabulon_host)
if(NOT step_output MATCHES "host ok")
  message(FATAL_ERROR "the host program did not report success:\n${step_output}")
endif()

# The same host built with pkg-config alone, as a Makefile project would.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run_step(${PKG_CONFIG} --cflags --libs tabulon)
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run_step(${PKG_CONFIG} --variable=libdir tabulon)
string(STRIP "${step_output}" pc_libdir)
separate_arguments(host_flags UNIX_COMMAND "${HOST_CXX_FLAGS}")
run_step(${CXX_COMPILER} -std=c++20 ${host_flags} ${HOST_SOURCE_DIR}/main.cpp ${pc_flags}
  -Wl,-rpath,${pc_libdir} -o ${WORK_DIR}/tabulon_host_pc)
run_step(${WORK_DIR}/tabulon_host_pc)
if(NOT step_output MATCHES "host ok")
  message(FATAL_ERROR "the pkg-config host did not report success:\n${step_output}")
endif()

# The installed command starts without help from the environment and fills a report.
set(ENV{LD_LIBRARY_PATH} "")
run_step(${prefix}/bin/tabulon --version)
if(NOT step_output MATCHES "^Tabulon [0-9]+\\.[0-9]+ \\([^\n]*\\)\n$")
  message(FATAL_ERROR "tabulon --version is not one line:\n${step_output}")
endif()
run_step(${prefix}/bin/tabulon fill ${TEMPLATE} -o ${WORK_DIR}/report.xlsx --set NAME=Smith -q
  --temp ${WORK_DIR}/tmp)
if(NOT EXISTS ${WORK_DIR}/report.xlsx)
  message(FATAL_ERROR "the installed tabulon wrote no report")
endif()

# The installed library exports the public API alone: its dynamic symbols name no
# namespace of Tabulon other than the public ones.
file(GLOB installed_libs ${prefix}/${LIBDIR}/libtabulonrpt.so.*.*.*)
list(GET installed_libs 0 installed_lib)
run_step(nm -DC --defined-only ${installed_lib})
string(REGEX MATCHALL "tabulon::[a-z_][a-z_0-9]*::" namespaces "${step_output}")
list(REMOVE_DUPLICATES namespaces)
list(REMOVE_ITEM namespaces "tabulon::automation::")
if(namespaces)
  message(FATAL_ERROR "the library exports internal namespaces: ${namespaces}")
endif()
# The type information of the public classes goes with them (exceptions, dynamic_cast
# and the sanitizers' checks need the library's own).
if(NOT step_output MATCHES "typeinfo for tabulon::TTabulon\n")
  message(FATAL_ERROR "the library does not export the type information of its classes")
endif()
string(REGEX MATCH "\n[0-9a-f]+ [A-Za-z] (std|__gnu_cxx)::[^\n]*" foreign "${step_output}")
if(foreign)
  message(FATAL_ERROR "the library exports a symbol that is not its own:${foreign}")
endif()
