# The desktop paint, over the backend's own drawing code; built only where
# the backend is.
if(TARGET lumenwick_desktop)
  add_executable(paint_bench paint_bench.cpp)
  target_link_libraries(paint_bench PRIVATE lumenwick_desktop lumenwick_image benchmark::benchmark)
  set_target_properties(paint_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
