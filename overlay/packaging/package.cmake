# make deb: the release program as a Debian package (CPack's DEB generator), installed under /usr
# by the same install rules as make install. Its dependencies are the packages of the libraries
# the program links, as dpkg-shlibdeps finds them; nothing of the build or the tests goes in.
# The desktop database and the icon cache are refreshed by the triggers of the packages that own
# them, so the package has no scripts of its own.
#   In: QLM_MANIFEST (the application manifest), QLM_PACKAGING_DIR (this folder).

# The package's version is the manifest's; the changelog's newest entry must be that version,
# and its trailer names the maintainer, so the two never disagree.
file(READ "${QLM_MANIFEST}" manifest_json)
string(JSON QLM_VERSION GET "${manifest_json}" version)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${QLM_MANIFEST}" "${QLM_PACKAGING_DIR}/changelog")
file(STRINGS "${QLM_PACKAGING_DIR}/changelog" changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^quillmoor \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: its first line is not an entry: ${changelog_head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL QLM_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is ${CMAKE_MATCH_1}, the manifest's version is ${QLM_VERSION}")
endif()
set(maintainer "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- (.+ <[^>]+>)  ")
    set(maintainer "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
if(maintainer STREQUAL "")
  message(FATAL_ERROR "packaging/changelog: no trailer line names the maintainer")
endif()

# The documentation Debian asks of every package: the copyright and the changelog, compressed
# without a time stamp so that the same changelog always packs the same.
set(changelog_gz "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(
  OUTPUT "${changelog_gz}"
  COMMAND gzip -9nc "${QLM_PACKAGING_DIR}/changelog" > "${changelog_gz}"
  DEPENDS "${QLM_PACKAGING_DIR}/changelog"
  COMMENT "Compressing the changelog")
add_custom_target(qlm_changelog ALL DEPENDS "${changelog_gz}")
install(FILES "${QLM_PACKAGING_DIR}/copyright" "${changelog_gz}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VERSION "${QLM_VERSION}")
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "overlay for the Battlegrounds mode of Hearthstone")
set(CPACK_PACKAGE_DESCRIPTION
"Quillmoor follows the game's own text log (Power.log) and shows, in a small
always-on-top window, the statistics of the current phase of a Battlegrounds
game: hero picks, trinket picks, the lobby's tribes, viable comps and the
anomaly, fetched from the Quillmoor statistics service. It never touches the
game's process or memory.

It opens the qlm:// connect links of the Quillmoor web site.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
file(READ "${PROJECT_SOURCE_DIR}/overlay/deployment.json" production_json)
string(JSON CPACK_DEBIAN_PACKAGE_HOMEPAGE GET "${production_json}" service_web_base)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# Installed with DESTDIR set, as a staged install: the desktop entry then names /usr/bin, and the
# install step leaves the desktop database to the system's trigger.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
