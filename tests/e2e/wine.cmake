# End-to-end tests of lumenwick.exe under Wine + Xvfb, with a camera and a
# sound source that the tests bring themselves.

# The test camera: a DirectShow video source filter of our own.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/cameras/directshow ${CMAKE_CURRENT_BINARY_DIR}/cameras/directshow)

# The backend's video half against that camera, without the core.
add_executable(camera_probe wine/camera_probe.cpp)
target_link_libraries(camera_probe PRIVATE lumenwick_win32)
target_link_options(camera_probe PRIVATE -static -static-libgcc -static-libstdc++)

# The box the program should show, drawn by the system from the expected
# texts, for comparison with the program's own.
add_executable(reference_box wine/reference_box.cpp wine/reference_box.rc)
target_link_libraries(reference_box PRIVATE lumenwick_flags user32)
target_include_directories(reference_box PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32)
set_property(SOURCE wine/reference_box.rc APPEND PROPERTY OBJECT_DEPENDS
             ${PROJECT_SOURCE_DIR}/platform/win32/lumenwick.exe.manifest)

# The scenarios, run by tests/e2e/wine/scenarios.py. Wine prefixes
# of the build tree's own, each made once per test run by a fixture: one
# without a camera, one with the test camera registered, one with it at 192
# dots per inch. Scenarios on the
# same prefix take turns (one wineserver each).
# The interpreter by path: CMake would run an imported executable through
# the cross build's emulator.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(wine_prefix_tool ${CMAKE_CURRENT_SOURCE_DIR}/wine/wine_prefix.py)
set(wine_driver ${CMAKE_CURRENT_SOURCE_DIR}/wine/scenarios.py)
set(wine_root ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(wine_camera_name "テストカメラ")

add_test(NAME wine_prefix_bare COMMAND ${Python3_EXECUTABLE} ${wine_prefix_tool} prefix ${wine_root}/bare)
add_test(NAME wine_prefix_camera
         COMMAND ${Python3_EXECUTABLE} ${wine_prefix_tool} prefix ${wine_root}/camera
                 --camera-dll $<TARGET_FILE:lumenwick_test_camera> --camera-name ${wine_camera_name})
# Removed through the driver: it ends the prefix's server first.
add_test(NAME wine_prefix_bare_removed COMMAND ${Python3_EXECUTABLE} ${wine_prefix_tool} remove ${wine_root}/bare)
add_test(NAME wine_prefix_camera_removed COMMAND ${Python3_EXECUTABLE} ${wine_prefix_tool} remove ${wine_root}/camera)
set_tests_properties(wine_prefix_bare PROPERTIES FIXTURES_SETUP wine_bare RESOURCE_LOCK wine_bare TIMEOUT 400)
set_tests_properties(wine_prefix_camera PROPERTIES FIXTURES_SETUP wine_camera RESOURCE_LOCK wine_camera
                     TIMEOUT 400)
# A desktop at 192 dots per inch, with the camera.
add_test(NAME wine_prefix_dpi
         COMMAND ${Python3_EXECUTABLE} ${wine_prefix_tool} prefix ${wine_root}/dpi --dpi 192
                 --camera-dll $<TARGET_FILE:lumenwick_test_camera> --camera-name ${wine_camera_name})
add_test(NAME wine_prefix_dpi_removed COMMAND ${Python3_EXECUTABLE} ${wine_prefix_tool} remove ${wine_root}/dpi)
set_tests_properties(wine_prefix_dpi PROPERTIES FIXTURES_SETUP wine_dpi RESOURCE_LOCK wine_dpi TIMEOUT 400)
set_tests_properties(wine_prefix_dpi_removed PROPERTIES FIXTURES_CLEANUP wine_dpi)
set_tests_properties(wine_prefix_bare_removed PROPERTIES FIXTURES_CLEANUP wine_bare)
set_tests_properties(wine_prefix_camera_removed PROPERTIES FIXTURES_CLEANUP wine_camera)

# Cameras and the connection the backend is to make of them: the rule's
# mode (the smallest of at least 320x240 at 25 fps or more, raw first; the
# fastest of the large enough; the largest), YUY2 converted, odd sizes, a
# camera without IAMStreamConfig (the pin's own first type), and one whose
# only modes are MJPG, which this Wine cannot decode.
set(wine_probe_cases
    320x240 640x480 323x241
    "RGB24 1920x1080@5,RGB24 640x480@30,RGB24 320x240@30=320x240"
    "YUY2 1920x1080@5,YUY2 640x480@30,MJPG 1280x720@30=640x480"
    "YUY2 1280x720@10,YUY2 640x480@15,RGB24 160x120@30=640x480"
    "RGB24 160x120@30,RGB24 176x144@15=176x144"
    "YUY2 321x241@30=321x241"
    "noconfig:YUY2 1280x720@10,YUY2 640x480@30=1280x720"
    "MJPG 640x480@30=unbound")
add_test(NAME wine_camera_probe
         COMMAND ${Python3_EXECUTABLE} ${wine_driver} probe --prefix ${wine_root}/camera
                 --probe $<TARGET_FILE:camera_probe> --camera-name ${wine_camera_name}
                 --picture ${PROJECT_SOURCE_DIR}/tests/cameras/directshow/test_picture.h
                 --work ${wine_root}/work/probe ${wine_probe_cases})
set_tests_properties(wine_camera_probe PROPERTIES FIXTURES_REQUIRED wine_camera RESOURCE_LOCK wine_camera
                     TIMEOUT 300)

# What every scenario run is given besides its program, work directory and
# camera size: the run on the built exe and the one on the download alike.
set(wine_run_options
    --picture ${PROJECT_SOURCE_DIR}/tests/cameras/directshow/test_picture.h
    --icon-map ${PROJECT_SOURCE_DIR}/tools/icon.txt --reference-box $<TARGET_FILE:reference_box>
    --camera-name ${wine_camera_name})

# scenario, prefix, camera size
set(wine_scenarios
    "no_camera bare 320x240"
    "declined camera 320x240"
    "camera camera 320x240"
    "scaled camera 640x480"
    "no_sound camera 320x240"
    "closed camera 320x240"
    "webcam camera 320x240"
    "yuy2_only camera 320x240"
    "mjpg_only camera 320x240"
    "late_resized camera 320x240"
    "second_monitor camera 320x240"
    "high_dpi dpi 320x240"
    "sound_restart camera 320x240"
    "sound_gone camera 320x240"
    "log_off camera 320x240")
foreach(entry IN LISTS wine_scenarios)
  separate_arguments(entry)
  list(GET entry 0 scenario)
  list(GET entry 1 prefix)
  list(GET entry 2 size)
  add_test(NAME wine_${scenario}
           COMMAND ${Python3_EXECUTABLE} ${wine_driver} run ${scenario} --prefix ${wine_root}/${prefix}
                   --exe $<TARGET_FILE:lumenwick> --work ${wine_root}/work/${scenario} --camera-size ${size}
                   ${wine_run_options})
  set_tests_properties(wine_${scenario} PROPERTIES FIXTURES_REQUIRED wine_${prefix} RESOURCE_LOCK wine_${prefix}
                       TIMEOUT 300)
endforeach()

# The download: the zip that CPack makes from this build (cmake/packaging.cmake),
# made here as it is for a release; then the version resource read through
# the version API and the camera scenario run on the exe unpacked from it.
add_executable(version_probe wine/version_probe.cpp)
target_link_libraries(version_probe PRIVATE version)
target_link_options(version_probe PRIVATE -municode -static -static-libgcc -static-libstdc++)
add_test(NAME windows_zip COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set_tests_properties(windows_zip PROPERTIES FIXTURES_SETUP windows_zip TIMEOUT 300)
set(windows_zip ${CMAKE_BINARY_DIR}/packages/lumenwick-${PROJECT_VERSION}-windows-x64.zip)
add_test(NAME wine_download
         COMMAND ${Python3_EXECUTABLE} ${wine_driver} run camera --prefix ${wine_root}/camera
                 --zip ${windows_zip} --version-probe $<TARGET_FILE:version_probe> --version ${PROJECT_VERSION}
                 --work ${wine_root}/work/download --camera-size 320x240 ${wine_run_options})
set_tests_properties(wine_download PROPERTIES FIXTURES_REQUIRED "wine_camera;windows_zip" RESOURCE_LOCK wine_camera
                     TIMEOUT 300)
