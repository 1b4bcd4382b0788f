# The portable image library on its own: buffer, resampling, compositing.
add_executable(image_tests image_dib_image_test.cpp image_resample_test.cpp image_composite_test.cpp
                           image_random_test.cpp image_alloc_failure_test.cpp)
target_link_libraries(image_tests PRIVATE lumenwick_image lumenwick_allocations GTest::gtest_main)
if(WIN32)
  # Runs under Wine straight from the build tree: no mingw runtime DLLs there.
  target_link_options(image_tests PRIVATE -static)
endif()
lumenwick_add_gtest(image_tests DISCOVERY_TIMEOUT 120)

# The same tests over the SSE2 kernels of processors without byte shuffles
# and over the plain loops other machines use.
lumenwick_simd_variants(image SETS sse2 portable
  SOURCES image_resample_test.cpp image_composite_test.cpp image_random_test.cpp
          ${PROJECT_SOURCE_DIR}/image/dib_image.cpp ${PROJECT_SOURCE_DIR}/image/resample.cpp
          ${PROJECT_SOURCE_DIR}/image/composite.cpp)
