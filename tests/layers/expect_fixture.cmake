# Runs the layer check on the fixture tree and compares what it names with the
# lines that break a rule there.
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${ROOT} RESULT_VARIABLE result OUTPUT_VARIABLE output)
set(expected
"app/reaches_below.cpp:2: #include <unistd.h>
app/reaches_below.cpp:3: #include <curl/curl.h>
app/reaches_below.cpp:4: #include <X11/Xlib.h>
app/reaches_below.cpp:5: #include <stdio.h>
app/reaches_below.cpp:6: #include \"tools/loopback_httpd/http_server.h\"
app/reaches_below.cpp:7: #include HEADER_BY_MACRO
app/reaches_below.cpp:8: #  include <gtk/gtk.h>
res/reaches_below.h:2: #include <glib.h>
8 forbidden include(s) in app, download, res
")
if(NOT result EQUAL 1)
  message(FATAL_ERROR "The check exited with ${result}, not 1:\n${output}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "The check named:\n${output}\ninstead of:\n${expected}")
endif()
