# The numeric part of the sound analysis: the sine transform and the bars.
add_executable(dsp_tests dsp_portable_trig_test.cpp dsp_sine_transform_test.cpp dsp_spectrum_bars_test.cpp)
target_link_libraries(dsp_tests PRIVATE lumenwick_dsp GTest::gtest_main)
gtest_discover_tests(dsp_tests DISCOVERY_TIMEOUT 120)

# On x86 the analysis picks 256-bit kernels when the processor has them; the
# same tests run over the 128-bit kernels too, which every other machine uses.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$" AND NOT WIN32)
  add_executable(dsp_narrow_tests dsp_sine_transform_test.cpp dsp_spectrum_bars_test.cpp
                 ${PROJECT_SOURCE_DIR}/audio/portable_trig.cpp ${PROJECT_SOURCE_DIR}/audio/sine_transform.cpp
                 ${PROJECT_SOURCE_DIR}/audio/spectrum_bars.cpp)
  target_compile_definitions(dsp_narrow_tests PRIVATE LUMENWICK_NO_WIDE_VECTORS)
  target_link_libraries(dsp_narrow_tests PRIVATE lumenwick_image lumenwick_hot_code GTest::gtest_main)
  gtest_discover_tests(dsp_narrow_tests TEST_PREFIX narrow. DISCOVERY_TIMEOUT 120)
endif()
