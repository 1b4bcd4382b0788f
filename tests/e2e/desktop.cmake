# End-to-end tests of the desktop program: the real lumenwick under Xvfb +
# openbox with a throwaway PulseAudio and the virtual cameras below.
find_package(PkgConfig REQUIRED)
pkg_check_modules(E2E_GST REQUIRED IMPORTED_TARGET gstreamer-1.0)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The virtual camera plugin, found by the program through GST_PLUGIN_PATH.
add_library(lumenwick_vcam MODULE desktop/virtual_camera.c)
target_link_libraries(lumenwick_vcam PRIVATE PkgConfig::E2E_GST)
target_compile_options(lumenwick_vcam PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
set_target_properties(lumenwick_vcam PROPERTIES
  OUTPUT_NAME gstlumenwickvcam
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/gst-plugins)

set(e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/desktop)
foreach(scenario no_display no_camera camera_choice_and_tone camera_sizes window_modes faults wayland monitors signals high_density
        webcams sound_comes_back)
  add_test(NAME e2e_desktop_${scenario}
           COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/test_${scenario}.py
                   --program $<TARGET_FILE:lumenwick>
                   --plugins ${CMAKE_CURRENT_BINARY_DIR}/gst-plugins)
  set_tests_properties(e2e_desktop_${scenario} PROPERTIES TIMEOUT 150 LABELS e2e
                       ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()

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

# The backend's own tests, headless: drawing on memory surfaces, the cameras
# of the virtual camera plugin, and sound from SDL's disk driver.
add_executable(desktop_backend_tests
  desktop/backend_environment.cpp
  desktop/drawing_test.cpp
  desktop/video_devices_test.cpp
  desktop/wave_in_test.cpp)
target_link_libraries(desktop_backend_tests PRIVATE lumenwick_desktop GTest::gtest_main)
pkg_get_variable(E2E_GST_SYSTEM_PLUGINS gstreamer-1.0 pluginsdir)
# The same plugin list as the end-to-end rig's, as a list of C strings.
set(e2e_plugin_list ${CMAKE_CURRENT_SOURCE_DIR}/gst_plugins.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${e2e_plugin_list})
file(STRINGS ${e2e_plugin_list} e2e_plugins REGEX "^[a-z0-9]+$")
list(TRANSFORM e2e_plugins PREPEND "\"")
list(TRANSFORM e2e_plugins APPEND "\"")
list(JOIN e2e_plugins "," e2e_plugins)
target_compile_definitions(desktop_backend_tests PRIVATE
  LUMENWICK_VCAM_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/gst-plugins"
  LUMENWICK_GST_SYSTEM_PLUGIN_DIR="${E2E_GST_SYSTEM_PLUGINS}"
  "LUMENWICK_GST_PLUGINS_USED=${e2e_plugins}")
add_dependencies(desktop_backend_tests lumenwick_vcam)
gtest_discover_tests(desktop_backend_tests TEST_PREFIX desktop_backend. DISCOVERY_TIMEOUT 60)

# The sound service against a PulseAudio server of its own that goes away.
add_executable(desktop_sound_server_tests desktop/wave_in_server_test.cpp)
target_link_libraries(desktop_sound_server_tests PRIVATE lumenwick_desktop GTest::gtest_main)
# Under ThreadSanitizer (the tsan preset) libpulse's own traffic is left out.
gtest_discover_tests(desktop_sound_server_tests TEST_PREFIX desktop_sound_server. DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS sound-server
                     ENVIRONMENT "TSAN_OPTIONS=suppressions=${e2e_dir}/libpulse.tsan.supp")
