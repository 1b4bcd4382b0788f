# Every failing platform call in turn, over the whole program; and the
# program alongside real camera and sound threads (also run under TSan).
target_sources(lumenwick_tests PRIVATE fault_injection_test.cpp fault_threads_test.cpp)
