# End-to-end tests of the desktop program: the real lumenwick under Xvfb +
# openbox with a throwaway PulseAudio (or PipeWire) and the virtual cameras of
# tests/cameras/gstreamer/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/desktop)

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
  set_tests_properties(e2e_desktop_${scenario} PROPERTIES TIMEOUT 150 LABELS e2e
                       ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()

# A PipeWire camera whose start is stuck comes back only after PipeWire's
# source gives up on it, half a minute later.
set_tests_properties(e2e_desktop_pipewire PROPERTIES TIMEOUT 300)

# The program built with the sanitizers (the desktop-asan preset): short runs
# that must end with no report and no leak.
if("address" IN_LIST lumenwick_sanitizers)
  add_test(NAME e2e_desktop_sanitized
           COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/test_sanitized.py
                   --program $<TARGET_FILE:lumenwick>
                   --plugins ${CMAKE_CURRENT_BINARY_DIR}/gst-plugins)
  set_tests_properties(e2e_desktop_sanitized PROPERTIES TIMEOUT 300 LABELS "e2e;sanitizer"
                       ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
