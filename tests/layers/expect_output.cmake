# Runs a layer check on its fixture tree and compares what it names with the
# fixture's expected_output.txt: the lines that break a rule there, and only those.
# -DPYTHON, -DSCRIPT, -DROOT; -DARGUMENTS for what the check takes after the tree.
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${ROOT} ${arguments} RESULT_VARIABLE result OUTPUT_VARIABLE output)
file(READ ${ROOT}/expected_output.txt expected)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "The check exited with ${result}, not 1:\n${output}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "The check named:\n${output}\ninstead of:\n${expected}")
endif()
