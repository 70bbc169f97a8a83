# The reports of the golden cases opened by LibreOffice, in one conversion of them all:
# each must give the displayed text of its sheets. Run by ctest after the cases
# (cases.libreoffice); skipped without soffice.
#   cmake -DWORK=<build folder of the cases> -DCASES=<case;case;...> -P libreoffice_check.cmake
find_program(SOFFICE soffice)
if(NOT SOFFICE)
  message(STATUS "skipped: soffice is not installed")
  return()
endif()
set(scratch ${WORK}/libreoffice)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/in ${scratch}/csv)
set(files "")
foreach(case IN LISTS CASES)
  if(EXISTS ${WORK}/${case}/report.xlsx)
    file(COPY_FILE ${WORK}/${case}/report.xlsx ${scratch}/in/${case}.xlsx)
    list(APPEND files ${scratch}/in/${case}.xlsx)
  endif()
endforeach()
if(NOT files)
  message(FATAL_ERROR "no report of a case to open; run the cases first")
endif()
execute_process(
  COMMAND ${SOFFICE} -env:UserInstallation=file://${scratch}/profile --headless --convert-to
          "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1"
          --outdir ${scratch}/csv ${files}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 240)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "soffice failed (${status}) on the case reports")
endif()
foreach(file IN LISTS files)
  get_filename_component(case ${file} NAME_WE)
  file(GLOB sheets ${scratch}/csv/${case}-*.csv)
  if(NOT sheets)
    message(FATAL_ERROR "LibreOffice read nothing of the report of ${case}")
  endif()
endforeach()
