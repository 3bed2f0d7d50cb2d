# Runs the layer check, with the real table of rules, on the fixture tree (one
# folder for each row, each breaking its row once) and compares what it names
# with the lines that break a rule there.
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${ROOT} ${TABLE} RESULT_VARIABLE result OUTPUT_VARIABLE output)
set(expected
"app/reaches_below.cpp:2: #include <unistd.h>
app/reaches_below.cpp:3: #include <curl/curl.h>
app/reaches_below.cpp:4: #include <X11/Xlib.h>
app/reaches_below.cpp:5: #include <stdio.h>
app/reaches_below.cpp:6: #include \"tools/loopback_httpd/http_server.h\"
app/reaches_below.cpp:7: #include HEADER_BY_MACRO
app/reaches_below.cpp:8: #  include <gtk/gtk.h>
cli/reaches_host.cpp:4: #include <unistd.h>
download/reaches_screen.cpp:6: #include \"platform/gtk/gtk_screen.h\"
platform/console/reaches_res.cpp:4: #include \"res/resource.h\"
platform/files/reaches_curl.cpp:3: #include <curl/curl.h>
platform/framework/reaches_posix.cpp:3: #include <fcntl.h>
platform/gtk/reaches_inet.cpp:4: #include \"platform/inet/internet.h\"
platform/inet/reaches_files.cpp:4: #include \"platform/files/device_files.h\"
platform/text/reaches_up.h:3: #include \"platform/windows/types.h\"
platform/windows/reaches_gtk.cpp:4: #include <gtk/gtk.h>
res/reaches_below.h:2: #include <glib.h>
17 forbidden include(s) in 11 folders
")
if(NOT result EQUAL 1)
  message(FATAL_ERROR "The check exited with ${result}, not 1:\n${output}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "The check named:\n${output}\ninstead of:\n${expected}")
endif()
