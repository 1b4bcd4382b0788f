# The release notes of the packages, made from NEWS at configure time:
#   LUMENWICK_CHANGELOG     the Debian changelog, compressed (changelog.gz)
#   LUMENWICK_RELEASES      the AppStream <releases> element
#   LUMENWICK_RELEASE_DATE  the newest release's date (the manual page's)
# Configuring fails when NEWS has no notes for the project's version.
set(LUMENWICK_MAINTAINER "Lumenwick maintainers <maintainers@users.noreply.c-seed-4eb4941a.example>" CACHE STRING
    "Who the Debian package names as its maintainer and in its changelog; a distribution sets its own")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Cached, for cmake/packaging.cmake, which the top directory reads.
set(LUMENWICK_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz CACHE INTERNAL "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/news.py ${PROJECT_SOURCE_DIR}/NEWS --version ${PROJECT_VERSION}
          --maintainer ${LUMENWICK_MAINTAINER} --package lumenwick --changelog ${LUMENWICK_CHANGELOG}
          --releases ${CMAKE_BINARY_DIR}/packaging/releases.xml
  OUTPUT_VARIABLE release_date OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE news_error RESULT_VARIABLE news_result)
if(NOT news_result EQUAL 0)
  message(FATAL_ERROR "NEWS: ${news_error}")
endif()
set(LUMENWICK_RELEASE_DATE ${release_date} CACHE INTERNAL "")
file(READ ${CMAKE_BINARY_DIR}/packaging/releases.xml LUMENWICK_RELEASES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS ${CMAKE_CURRENT_LIST_DIR}/news.py)
