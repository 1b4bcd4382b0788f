# The numeric part of the sound analysis: the sine transform and the bars.
add_executable(dsp_tests dsp_portable_trig_test.cpp dsp_sine_transform_test.cpp dsp_spectrum_bars_test.cpp)
target_link_libraries(dsp_tests PRIVATE lumenwick_dsp GTest::gtest_main)
lumenwick_add_gtest(dsp_tests DISCOVERY_TIMEOUT 120)

# The same tests over the 128-bit kernels of processors without AVX, which
# every other machine uses too.
lumenwick_simd_variants(dsp SETS sse2
  SOURCES dsp_sine_transform_test.cpp dsp_spectrum_bars_test.cpp
          ${PROJECT_SOURCE_DIR}/audio/portable_trig.cpp ${PROJECT_SOURCE_DIR}/audio/sine_transform.cpp
          ${PROJECT_SOURCE_DIR}/audio/spectrum_bars.cpp
  LIBRARIES lumenwick_image)
