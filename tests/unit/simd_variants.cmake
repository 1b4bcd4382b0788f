# lumenwick_simd_variants(<name> SETS <set>... SOURCES <file>... [LIBRARIES <target>...]
#                         [OPTIONS <flag>...])
# The vector kernels pick the widest instruction set the processor has, so
# the test machine runs only that path. On x86 this adds, for each set in
# SETS (sse2, ssse3, portable), a test program <name>_<set>_tests that builds
# SOURCES (the tests and the library sources under test) with the kernels
# capped at that set (LUMENWICK_SIMD_LIMIT, see simd/instruction_sets.h);
# its tests are named "<set>.<test>". The sources are built as their
# libraries are (lumenwick_hot_code).
function(lumenwick_simd_variants name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SETS;SOURCES;LIBRARIES;OPTIONS")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    return()
  endif()
  foreach(set IN LISTS arg_SETS)
    string(TOUPPER "${set}" limit)
    set(target ${name}_${set}_tests)
    add_executable(${target} ${arg_SOURCES})
    target_compile_definitions(${target} PRIVATE LUMENWICK_SIMD_LIMIT=LUMENWICK_SIMD_${limit})
    target_compile_options(${target} PRIVATE ${arg_OPTIONS})
    target_link_libraries(${target} PRIVATE lumenwick_flags lumenwick_hot_code ${arg_LIBRARIES} GTest::gtest_main)
    lumenwick_add_gtest(${target} TEST_PREFIX ${set}. DISCOVERY_TIMEOUT 120)
  endforeach()
endfunction()
