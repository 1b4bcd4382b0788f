# Sound input over the fake port: the buffer ring, the history and the
# backlog rule; and the whole run with scripted sound and camera.
target_sources(lumenwick_tests PRIVATE sound_fixture.cpp sound_input_test.cpp sound_audio_block_test.cpp
                                       sound_flow_test.cpp)
