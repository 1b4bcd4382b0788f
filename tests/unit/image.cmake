# The portable image library on its own: buffer, resampling, compositing.
add_executable(image_tests image_dib_image_test.cpp image_resample_test.cpp image_composite_test.cpp
                           image_random_test.cpp image_alloc_failure_test.cpp)
target_link_libraries(image_tests PRIVATE lumenwick_image GTest::gtest_main)
if(WIN32)
  # Runs under Wine straight from the build tree: no mingw runtime DLLs there.
  target_link_options(image_tests PRIVATE -static)
endif()
if(LUMENWICK_SANITIZE)
  # Not part of GCC's -fsanitize=undefined; guards double-to-index conversions.
  target_compile_options(image_tests PRIVATE -fsanitize=float-cast-overflow)
endif()
gtest_discover_tests(image_tests DISCOVERY_TIMEOUT 120)

# On x86 the pixel passes pick byte-shuffle kernels when the processor has
# them; the same tests run over the SSE2 kernels those processors lack
# (narrow) and over the plain loops other machines use (scalar).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  foreach(variant IN ITEMS narrow scalar)
    add_executable(image_${variant}_tests image_resample_test.cpp image_composite_test.cpp image_random_test.cpp
                   ${PROJECT_SOURCE_DIR}/image/dib_image.cpp ${PROJECT_SOURCE_DIR}/image/resample.cpp
                   ${PROJECT_SOURCE_DIR}/image/composite.cpp)
    target_link_libraries(image_${variant}_tests PRIVATE lumenwick_flags lumenwick_hot_code GTest::gtest_main)
    if(WIN32)
      target_link_options(image_${variant}_tests PRIVATE -static)
    endif()
    if(LUMENWICK_SANITIZE)
      target_compile_options(image_${variant}_tests PRIVATE -fsanitize=float-cast-overflow)
    endif()
    gtest_discover_tests(image_${variant}_tests TEST_PREFIX ${variant}. DISCOVERY_TIMEOUT 120)
  endforeach()
  target_compile_definitions(image_narrow_tests PRIVATE LUMENWICK_NO_SSSE3)
  target_compile_definitions(image_scalar_tests PRIVATE LUMENWICK_SCALAR_PIXELS)
endif()
