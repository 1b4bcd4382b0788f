# End-to-end tests of the desktop program: the real lumenwick under Xvfb +
# openbox with a throwaway PulseAudio (or PipeWire) and the virtual cameras of
# tests/cameras/gstreamer/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/desktop)

# ctest kills a test at its timeout, and what its session would say of the
# program with it: the test fails by itself 15 s before.
function(lumenwick_e2e_timeout test seconds)
  math(EXPR own "${seconds} - 15")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds}
                       ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;LUMENWICK_E2E_SECONDS=${own}")
endfunction()

# The boxes test's library that says whether anything loaded it; found by
# the test beside the plugin directory.
add_library(lumenwick_load_probe MODULE desktop/load_probe.c)
target_compile_options(lumenwick_load_probe PRIVATE -Wall -Wextra)
set_target_properties(lumenwick_load_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/load-probe)
foreach(scenario no_display no_camera camera_choice_and_tone camera_sizes window_modes faults wayland monitors signals high_density
        webcams sound_comes_back pipewire held_sound_server early_signals boxes wayland_decorations languages
        camera_faults hostile_cameras)
  add_test(NAME e2e_desktop_${scenario}
           COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/test_${scenario}.py
                   --program $<TARGET_FILE:lumenwick>
                   --plugins ${CMAKE_CURRENT_BINARY_DIR}/gst-plugins)
  # A PipeWire camera whose start is stuck comes back only after PipeWire's
  # source gives up on it, half a minute later.
  set(seconds 150)
  if(scenario STREQUAL "pipewire")
    set(seconds 300)
  endif()
  lumenwick_e2e_timeout(e2e_desktop_${scenario} ${seconds})
  set_tests_properties(e2e_desktop_${scenario} PROPERTIES LABELS e2e)
endforeach()

# The program built with the sanitizers (the desktop-asan preset): short runs
# that must end with no report and no leak.
if("address" IN_LIST lumenwick_sanitizers)
  add_test(NAME e2e_desktop_sanitized
           COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/test_sanitized.py
                   --program $<TARGET_FILE:lumenwick>
                   --plugins ${CMAKE_CURRENT_BINARY_DIR}/gst-plugins)
  lumenwick_e2e_timeout(e2e_desktop_sanitized 300)
  set_tests_properties(e2e_desktop_sanitized PROPERTIES LABELS "e2e;sanitizer")
endif()
