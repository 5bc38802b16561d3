# Install step: writes the desktop entry that registers the program for qlm:// links, with the
# program's installed path, and refreshes the desktop database when the system has the tool and
# the files go to their final place (no DESTDIR staging). The entry is written next to the build
# first and then installed, so that install_manifest.txt lists it and uninstall removes it.
#   QLM_DESKTOP_TEMPLATE, QLM_BINDIR, QLM_DATADIR, QLM_STAGING_DIR: set by the install rules
#   before this script.
foreach(dir QLM_BINDIR QLM_DATADIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${${dir}}")
  else()
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(QLM_EXEC "${QLM_BINDIR_FULL}/quillmoor")
configure_file("${QLM_DESKTOP_TEMPLATE}" "${QLM_STAGING_DIR}/com.quillmoor.overlay.desktop" @ONLY)
file(INSTALL "${QLM_STAGING_DIR}/com.quillmoor.overlay.desktop"
     DESTINATION "${QLM_DATADIR_FULL}/applications"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
find_program(QLM_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(QLM_UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${QLM_UPDATE_DESKTOP_DATABASE}" -q "${QLM_DATADIR_FULL}/applications")
endif()
