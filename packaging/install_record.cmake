# Run at the end of an install: adds the files it put in place to the record of installs kept
# beside the build (UPS_INSTALL_RECORD), which the uninstall target reads, and the folders it
# made for them (UPS_MADE_FOLDERS, from install_folders.cmake), each with a "/" at its end.
# CMake's own install_manifest.txt cannot serve: an install under DESTDIR, as the install test
# makes, rewrites it.
#
# cmake --install and make install run the install as a script (CMAKE_SCRIPT_MODE_FILE set); an
# install inside another program is left out. A file of an install under DESTDIR is recorded
# where it landed.
if(NOT DEFINED CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
# The environment's UPS_INSTALL_RECORD, when set, names another record: the install test's,
# which must leave this build's record alone.
if(DEFINED ENV{UPS_INSTALL_RECORD})
  set(UPS_INSTALL_RECORD "$ENV{UPS_INSTALL_RECORD}")
endif()
set(ups_installed)
foreach(ups_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  list(APPEND ups_installed "$ENV{DESTDIR}${ups_file}")
endforeach()
if(EXISTS "${UPS_INSTALL_RECORD}")
  file(STRINGS "${UPS_INSTALL_RECORD}" ups_recorded)
  list(PREPEND ups_installed ${ups_recorded})
endif()
foreach(ups_folder IN LISTS UPS_MADE_FOLDERS)
  list(APPEND ups_installed "${ups_folder}/")
endforeach()
list(REMOVE_DUPLICATES ups_installed)
list(JOIN ups_installed "\n" ups_text)
file(WRITE "${UPS_INSTALL_RECORD}" "${ups_text}\n")
message(STATUS "Recorded for the uninstall target: ${UPS_INSTALL_RECORD}")
