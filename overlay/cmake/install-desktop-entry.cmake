# Install step: writes the desktop entry that registers the program for qlm:// links, with the
# program's installed path, and refreshes the desktop database when the system has the tool and
# the files go to their final place (no DESTDIR staging).
#   QLM_DESKTOP_TEMPLATE, QLM_BINDIR, QLM_DATADIR: set by the install rules before this script.
foreach(dir QLM_BINDIR QLM_DATADIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${${dir}}")
  else()
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(QLM_EXEC "${QLM_BINDIR_FULL}/quillmoor")
set(applications "$ENV{DESTDIR}${QLM_DATADIR_FULL}/applications")
message(STATUS "Installing: ${applications}/com.quillmoor.overlay.desktop")
configure_file("${QLM_DESKTOP_TEMPLATE}" "${applications}/com.quillmoor.overlay.desktop" @ONLY)
find_program(QLM_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(QLM_UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${QLM_UPDATE_DESKTOP_DATABASE}" -q "${applications}")
endif()
