target_sources(lumenwick_fake PRIVATE fake_sound.cpp fake_memory.cpp)
