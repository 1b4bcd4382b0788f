# The sine transform against FFTW's DST-II and the O(n^2) definition, and the
# whole analyser update. FFTW is a benchmark-only peer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
add_executable(dsp_bench dsp_bench.cpp)
target_link_libraries(dsp_bench PRIVATE lumenwick_dsp PkgConfig::FFTW3 benchmark::benchmark)
