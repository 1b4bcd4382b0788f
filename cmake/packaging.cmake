# What a user downloads, made by CPack from the install rules:
#   desktop build   a Debian package (cpack -G DEB), its run-time
#                   dependencies computed from the binary by dpkg-shlibdeps
#   Windows build   a zip with the stripped lumenwick.exe, a README, the
#                   licence and the SHA-256 of each (cpack -G ZIP), and the
#                   zip's own SHA-256 beside it
# Both carry the licence (LICENSE, MIT); the Debian package also its
# copyright file, the changelog made from NEWS and the manual page.
# scripts/package.sh builds both.
set(CPACK_PACKAGE_NAME lumenwick)
set(CPACK_PACKAGE_VENDOR "Lumenwick")
set(CPACK_PACKAGE_CONTACT "${LUMENWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera picture shown through the bars of a live sound spectrum")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(LUMENWICK_BACKEND STREQUAL "win32")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME lumenwick-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(TARGETS lumenwick RUNTIME DESTINATION .)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
  # The sums of what was installed, after stripping: a user checks them
  # with `certutil -hashfile lumenwick.exe SHA256` or sha256sum -c.
  install(CODE [[
    set(sums "")
    foreach(name lumenwick.exe README.txt LICENSE.txt)
      file(SHA256 "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}" sum)
      string(APPEND sums "${sum} *${name}\n")
    endforeach()
    file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/SHA256SUMS.txt" "${sums}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/SHA256SUMS.txt")]])
else()
  # What Debian's own builds add (dpkg-buildflags): checked buffer calls,
  # stack guards, and relocations made read-only at start. Not under the
  # sanitizers, which bring their own checks, nor where the fortified calls
  # need an optimiser that a Debug build lacks.
  if(NOT lumenwick_sanitizers)
    target_compile_options(lumenwick_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
                           -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    target_link_options(lumenwick_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
  endif()

  # The documents of the package, in /usr/share/doc/lumenwick as Debian
  # has them: the machine-readable copyright file with the licence, and the
  # changelog; the manual page, compressed (gzip -9n: no name or time).
  include(GNUInstallDirs)
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lumenwick)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  set(LUMENWICK_LICENSE_TEXT " ${licence}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/platform/desktop/lumenwick.1.in ${CMAKE_BINARY_DIR}/packaging/lumenwick.1 @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/lumenwick.1
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/lumenwick.1.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${LUMENWICK_CHANGELOG} DESTINATION ${doc_dir})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/lumenwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
               ${PROJECT_SOURCE_DIR}/platform/desktop/lumenwick.1.in ${CMAKE_CURRENT_LIST_DIR}/copyright.in)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The desktop entry names the program by its installed path, which the
  # install step knows only when the prefix is the real one (DESTDIR staging).
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Not linked, so shlibdeps cannot see them: the camera source (v4l2) and
  # JPEG decoding come from -good, the conversion to BGR from -base; the
  # window's title bar on Wayland from libdecor's plugin, which SDL loads.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libdecor-0-plugin-1-cairo")
  # SDL asks zenity to draw its message boxes on a Wayland-only session;
  # under X11 it draws them itself.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity")
  # On a PipeWire desktop its plugin lets the program open the camera through
  # PipeWire, which leaves it free for other programs; it pulls in PipeWire.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-pipewire")
  # CPack puts the summary above this as the synopsis line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumenwick records one camera and the default microphone at the same time.
Every sound buffer is analysed into 32 frequency bands, and each band
becomes a bar rising from the bottom of the picture. The live camera
picture, in grey, is visible only inside those bars.")
endif()
include(CPack)
