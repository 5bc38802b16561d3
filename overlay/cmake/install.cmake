# make install: installs the release build under PREFIX and keeps, under PREFIX and not in the
# build folder (so that make uninstall still works after make clean), the list of the files it
# installed and of what it made that was not there before: folders, and a desktop database in a
# folder that had none. An install over an earlier one adds to that list, so that what the first
# one made stays listed. The list is written before the files are copied: an install that fails
# half-way can be undone too. DESTDIR is not used: a staged install is what make deb is for.
#   cmake -DBUILD_DIR=build-release -DPREFIX=/usr/local -P install.cmake
include("${CMAKE_CURRENT_LIST_DIR}/install-list.cmake")
foreach(var BUILD_DIR PREFIX)
  if(NOT IS_ABSOLUTE "${${var}}")
    message(FATAL_ERROR "install.cmake: ${var} must be an absolute path, not '${${var}}'")
  endif()
endforeach()

# Where the files go: an install into an empty staging folder says so in its manifest, which
# names the final paths.
set(staging "${BUILD_DIR}/install-staging")
file(REMOVE_RECURSE "${staging}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${staging}"
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(REMOVE_RECURSE "${staging}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install.cmake: the install rules of ${BUILD_DIR} failed:\n${log}")
endif()
file(STRINGS "${BUILD_DIR}/install_manifest.txt" files)

qlm_install_list_path(list_file "${PREFIX}")
qlm_read_install_list("${list_file}" old_files made)

# What this install makes: each missing folder on the way to a file or to the list, and the
# desktop database that refreshing a new desktop entry's folder writes.
set(wanted "${list_file}" ${files})
foreach(file IN LISTS wanted)
  get_filename_component(dir "${file}" DIRECTORY)
  while(NOT EXISTS "${dir}" AND NOT IS_SYMLINK "${dir}")
    list(APPEND made "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  if(file MATCHES "/applications/[^/]+\\.desktop$")
    get_filename_component(dir "${file}" DIRECTORY)
    if(NOT EXISTS "${dir}/mimeinfo.cache")
      list(APPEND made "${dir}/mimeinfo.cache")
    endif()
  endif()
endforeach()
list(APPEND old_files ${files})
list(REMOVE_DUPLICATES old_files)
list(REMOVE_DUPLICATES made)
qlm_write_install_list("${list_file}" "${old_files}" "${made}")

execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DESTDIR
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install.cmake: installing into ${PREFIX} failed; make uninstall removes what it copied")
endif()
message(STATUS "Installed into ${PREFIX}; make uninstall PREFIX=${PREFIX} removes it (list: ${list_file})")
