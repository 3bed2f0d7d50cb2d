# Runs the owner check on its fixture, which releases by hand once for each kind
# of release and also holds the forms that are no release, and compares what it
# names with the lines that release outside a deleter there.
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${ROOT} platform/inet RESULT_VARIABLE result OUTPUT_VARIABLE output)
set(expected
"platform/gtk/released_by_hand.cpp:3: g_free(text);
platform/gtk/released_by_hand.cpp:4: delete view;
platform/gtk/released_by_hand.cpp:11: ::close(fd);
platform/gtk/released_by_hand.cpp:12: gdk_event_free (event);
4 release(s) outside a deleter
")
if(NOT result EQUAL 1)
  message(FATAL_ERROR "The check exited with ${result}, not 1:\n${output}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "The check named:\n${output}\ninstead of:\n${expected}")
endif()
