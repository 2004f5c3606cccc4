# Run by ctest (StepTimeLogsEachStep): scripts/step-time.sh, the launcher that logs each build
# step's CPU time and peak memory, keeps the step's exit status and output, logs a failed step
# too, and names the step by what it writes.
#   cmake -DSCRIPT=<step-time.sh> -DWORK_DIR=<scratch folder> -P CheckStepTime.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(log "${WORK_DIR}/steps")

execute_process(COMMAND bash "${SCRIPT}" "${log}" sh -c "printf made > \"$2\"" sh -o "${WORK_DIR}/made.o"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK_DIR}/made.o")
  message(FATAL_ERROR "a step that succeeds: status ${status}, its output missing or kept")
endif()
execute_process(COMMAND bash "${SCRIPT}" "${log}" sh -c "exit 3" sh -o "${WORK_DIR}/failed.o"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 3)
  message(FATAL_ERROR "a failing step's exit status is ${status}, not 3")
endif()
execute_process(COMMAND bash "${SCRIPT}" "${log}" RESULT_VARIABLE status ERROR_VARIABLE usage)
if(NOT status EQUAL 2 OR NOT usage MATCHES "usage:")
  message(FATAL_ERROR "no command to run: status ${status}, message '${usage}'")
endif()

file(STRINGS "${log}" lines)
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected one line for each of the two steps, the log holds: ${lines}")
endif()
set(names made.o failed.o)
foreach(line name IN ZIP_LISTS lines names)
  if(NOT line MATCHES "^[0-9]+\\.[0-9][0-9] [0-9]+ .*/${name}$")
    message(FATAL_ERROR "the line '${line}' is not '<CPU seconds> <peak MB> <.../${name}>'")
  endif()
endforeach()
