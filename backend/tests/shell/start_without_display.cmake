# Runs the program with no display reachable and checks the fatal exit.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY GDK_BACKEND=x11 ${PROGRAM}
  RESULT_VARIABLE status
  ERROR_VARIABLE err
  TIMEOUT 60)
if(NOT status EQUAL 101)
  message(FATAL_ERROR "expected exit status 101, got '${status}'; stderr: ${err}")
endif()
if(NOT err MATCHES "error while running Orvalin application: the display cannot be opened")
  message(FATAL_ERROR "unexpected stderr: ${err}")
endif()
