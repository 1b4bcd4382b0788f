# The application core over the scripted fake: start-up, the window
# procedure, the frame tick, shutdown and the presentation.
target_sources(lumenwick_tests PRIVATE app_fixture.cpp app_core_test.cpp app_presentation_test.cpp)
