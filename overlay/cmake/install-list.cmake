# The list that make install keeps for make uninstall, one entry a line: "file PATH" for a file it
# installed, "made PATH" for a folder or a desktop database that was not there before it.

# The list's place under a prefix.
function(qlm_install_list_path out prefix)
  set(${out} "${prefix}/share/com.quillmoor.overlay/installed-files.txt" PARENT_SCOPE)
endfunction()

# Reads the list at `path` into the lists `files_out` and `made_out`; a missing list reads as empty.
function(qlm_read_install_list path files_out made_out)
  set(files "")
  set(made "")
  if(EXISTS "${path}")
    file(STRINGS "${path}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^file (/.*)$")
        list(APPEND files "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^made (/.*)$")
        list(APPEND made "${CMAKE_MATCH_1}")
      elseif(NOT line MATCHES "^#")
        message(FATAL_ERROR "${path}: not a line of an install list: ${line}")
      endif()
    endforeach()
  endif()
  set(${files_out} "${files}" PARENT_SCOPE)
  set(${made_out} "${made}" PARENT_SCOPE)
endfunction()

function(qlm_write_install_list path files made)
  set(text "# Written by make install; make uninstall removes the files, and what was made once it is empty.\n")
  foreach(file IN LISTS files)
    string(APPEND text "file ${file}\n")
  endforeach()
  foreach(dir IN LISTS made)
    string(APPEND text "made ${dir}\n")
  endforeach()
  file(WRITE "${path}" "${text}")
endfunction()
