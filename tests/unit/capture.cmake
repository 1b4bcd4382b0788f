# The capture graph over the fake port: choosing cameras, chains, close, frames.
target_sources(lumenwick_tests PRIVATE capture_graph_test.cpp capture_frame_test.cpp)
