# Run by ctest: fails when a file of the engine (report, template, biff) or of the edge
# (cli, demo) includes a header of the embedded spreadsheet. The engine reaches the
# spreadsheet through the object-model interface alone; the build's include views stop
# most such includes, and this also catches relative paths around them.
cmake_minimum_required(VERSION 3.25)
set(offences "")
foreach(folder src/report src/template src/biff cli demo)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
    ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.cc)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*spreadsheet/")
    foreach(line IN LISTS includes)
      file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
      string(STRIP "${line}" line)
      string(APPEND offences "\n  ${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "the engine and the edge must not include spreadsheet/ headers:${offences}")
endif()
