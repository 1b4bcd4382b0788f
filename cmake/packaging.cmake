# What a user downloads, made by CPack from the install rules:
#   desktop build   a Debian package (cpack -G DEB), its run-time
#                   dependencies computed from the binary by dpkg-shlibdeps
#   Windows build   a zip with the stripped lumenwick.exe, a README and the
#                   SHA-256 of both (cpack -G ZIP), and the zip's own SHA-256
#                   beside it
# scripts/package.sh builds both.
set(CPACK_PACKAGE_NAME lumenwick)
set(CPACK_PACKAGE_VENDOR "Lumenwick")
set(CPACK_PACKAGE_CONTACT "Lumenwick maintainers <maintainers@users.noreply.c-seed-4eb4941a.example>")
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
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  # The sums of what was installed, after stripping: a user checks them
  # with `certutil -hashfile lumenwick.exe SHA256` or sha256sum -c.
  install(CODE [[
    set(sums "")
    foreach(name lumenwick.exe README.txt)
      file(SHA256 "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}" sum)
      string(APPEND sums "${sum} *${name}\n")
    endforeach()
    file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/SHA256SUMS.txt" "${sums}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/SHA256SUMS.txt")]])
else()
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
