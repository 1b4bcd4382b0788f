# The portable image library on its own: buffer, resampling, compositing.
add_executable(image_tests image_dib_image_test.cpp image_resample_test.cpp image_composite_test.cpp
                           image_random_test.cpp image_alloc_failure_test.cpp image_resize_samples_test.cpp
                           frame_samples_test.cpp ${PROJECT_SOURCE_DIR}/platform/shared/yuy2.cpp)
# The shared converter from its source (a portable-only build has no
# platform/), at the pixel code's level.
target_link_libraries(image_tests PRIVATE lumenwick_image lumenwick_allocations lumenwick_hot_code GTest::gtest_main)
if(WIN32)
  # Runs under Wine straight from the build tree: no mingw runtime DLLs there.
  target_link_options(image_tests PRIVATE -static)
endif()
lumenwick_add_gtest(image_tests DISCOVERY_TIMEOUT 120)

# The same tests over the SSE2 kernels of processors without byte shuffles
# and over the plain loops other machines use.
lumenwick_simd_variants(image SETS sse2 portable
  SOURCES image_resample_test.cpp image_composite_test.cpp image_random_test.cpp image_resize_samples_test.cpp
          frame_samples_test.cpp
          ${PROJECT_SOURCE_DIR}/image/dib_image.cpp ${PROJECT_SOURCE_DIR}/image/resample.cpp
          ${PROJECT_SOURCE_DIR}/image/resize_samples.cpp ${PROJECT_SOURCE_DIR}/image/composite.cpp
          ${PROJECT_SOURCE_DIR}/platform/shared/yuy2.cpp)

# The samples of the resize and the sampled camera frame path proven at -O2
# as well as at the -O3 the pixel code is built with (the tests above), over
# each instruction set.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  foreach(set ssse3 sse2 portable)
    string(TOUPPER "${set}" limit)
    set(target image_samples_o2_${set}_tests)
    add_executable(${target} image_resize_samples_test.cpp frame_samples_test.cpp
                   ${PROJECT_SOURCE_DIR}/image/dib_image.cpp ${PROJECT_SOURCE_DIR}/image/resample.cpp
                   ${PROJECT_SOURCE_DIR}/image/resize_samples.cpp ${PROJECT_SOURCE_DIR}/image/composite.cpp
                   ${PROJECT_SOURCE_DIR}/platform/shared/yuy2.cpp)
    target_compile_definitions(${target} PRIVATE LUMENWICK_SIMD_LIMIT=LUMENWICK_SIMD_${limit})
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O2>)
    target_link_libraries(${target} PRIVATE lumenwick_flags GTest::gtest_main)
    lumenwick_add_gtest(${target} TEST_PREFIX o2.${set}. DISCOVERY_TIMEOUT 120)
  endforeach()
endif()
