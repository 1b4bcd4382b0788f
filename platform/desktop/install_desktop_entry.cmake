# Installs lumenwick.desktop (from lumenwick.desktop.in) with Exec set to
# the installed program's full path, quoted as the desktop entry format
# wants where the path needs it.
# Run by `cmake --install` (and CPack), which set CMAKE_INSTALL_PREFIX and
# DESTDIR; the caller sets lumenwick_bin_dir, lumenwick_share_dir (relative
# or absolute) and lumenwick_desktop_source.
foreach(name bin share)
  if(IS_ABSOLUTE "${lumenwick_${name}_dir}")
    set(${name}_dir "${lumenwick_${name}_dir}")
  else()
    set(${name}_dir "${CMAKE_INSTALL_PREFIX}/${lumenwick_${name}_dir}")
  endif()
endforeach()
set(program "${bin_dir}/lumenwick")
if(program MATCHES "^[A-Za-z0-9_./+,:@-]+$")
  set(LUMENWICK_EXEC "${program}")
else()
  # A quoted argument escapes " ` $ and \ with a backslash; the value as a
  # whole then doubles every backslash, and a field code's % is doubled.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "\"${quoted}\"")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(LUMENWICK_EXEC "${quoted}")
endif()
file(READ "${lumenwick_desktop_source}" entry)
string(CONFIGURE "${entry}" entry @ONLY)
set(target "$ENV{DESTDIR}${share_dir}/applications/lumenwick.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
