# The frame path's image work against libswscale's bilinear scaler plus its
# grey conversion, from the same BGR24 source, in one run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUMENWICK_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
add_executable(image_bench image_bench.cpp)
target_link_libraries(image_bench PRIVATE lumenwick_image benchmark::benchmark PkgConfig::LUMENWICK_SWSCALE)
set_target_properties(image_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
