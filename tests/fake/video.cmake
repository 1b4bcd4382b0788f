target_sources(lumenwick_fake PRIVATE fake_video.cpp)
