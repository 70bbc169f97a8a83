# The reports of the golden cases opened by LibreOffice, in one conversion of them all:
# each must give the displayed text of its sheets, and, saved again by LibreOffice, show
# every format and merge the report holds, cell by cell; the cells of a case's
# recalc.txt must show what LibreOffice computes when it recalculates the report.
# Run by ctest after the cases (cases.libreoffice); skipped without soffice.
#   cmake -DWORK=<build folder of the cases> -DCASES=<case;case;...> -DRUNNER=<case runner>
#         -P libreoffice_check.cmake
cmake_policy(SET CMP0057 NEW)
find_program(SOFFICE soffice)
if(NOT SOFFICE)
  message(STATUS "skipped: soffice is not installed")
  return()
endif()
set(scratch ${WORK}/libreoffice)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/in ${scratch}/csv ${scratch}/xlsx)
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

execute_process(
  COMMAND ${SOFFICE} -env:UserInstallation=file://${scratch}/profile --headless --convert-to
          "xlsx:Calc MS Excel 2007 XML" --outdir ${scratch}/xlsx ${files}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 240)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "soffice failed (${status}) saving the case reports again")
endif()
set(differing "")
foreach(file IN LISTS files)
  get_filename_component(case ${file} NAME_WE)
  execute_process(COMMAND ${RUNNER} --formats ${file} OUTPUT_VARIABLE ours RESULT_VARIABLE a)
  execute_process(COMMAND ${RUNNER} --formats ${scratch}/xlsx/${case}.xlsx
                  OUTPUT_VARIABLE theirs RESULT_VARIABLE b)
  if(NOT a EQUAL 0 OR NOT b EQUAL 0)
    message(FATAL_ERROR "the formats of the report of ${case} could not be read")
  endif()
  # LibreOffice adds formats of its own (wrap on texts of several lines, the look of
  # pivot tables): each line of ours must be among its lines, not the other way round.
  string(REPLACE ";" "\\;" ours "${ours}")
  string(REPLACE ";" "\\;" theirs "${theirs}")
  string(REPLACE "\n" ";" ourLines "${ours}")
  string(REPLACE "\n" ";" theirLines "${theirs}")
  set(missing "")
  foreach(line IN LISTS ourLines)
    if(line AND NOT line IN_LIST theirLines)
      string(APPEND missing "${line}\n")
    endif()
  endforeach()
  if(missing)
    file(WRITE ${scratch}/${case}.missing.txt "${missing}")
    list(APPEND differing ${case})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "LibreOffice does not show formats the reports hold: ${differing} "
                      "(the lines it lacks are in ${scratch}/CASE.missing.txt)")
endif()

# The totals of the cases with a recalc.txt, as LibreOffice computes them itself.
if(EXISTS /usr/bin/python3)
  get_filename_component(cases_dir ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
  execute_process(
    COMMAND /usr/bin/python3 ${cases_dir}/recalc_check.py ${SOFFICE} ${scratch} ${cases_dir}
            ${WORK} ${CASES}
    RESULT_VARIABLE status OUTPUT_VARIABLE recalc ERROR_VARIABLE recalc TIMEOUT 280)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "LibreOffice's recalculation of the case reports differs:\n${recalc}")
  endif()
endif()
