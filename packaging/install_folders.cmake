# Run first in an install: of the folders the install puts files in (UPS_INSTALL_FOLDERS_LIST,
# relative to the prefix, or absolute), and of the folders above each, the ones missing now are
# kept in UPS_MADE_FOLDERS, for install_record.cmake to add to the record at the end. Those are
# the only folders the uninstall target may remove. An install under DESTDIR looks there.
if(NOT DEFINED CMAKE_SCRIPT_MODE_FILE OR NOT EXISTS "${UPS_INSTALL_FOLDERS_LIST}")
  return()
endif()
file(STRINGS "${UPS_INSTALL_FOLDERS_LIST}" ups_folders)
set(UPS_MADE_FOLDERS)
foreach(ups_folder IN LISTS ups_folders)
  if(NOT IS_ABSOLUTE "${ups_folder}")
    set(ups_folder "${CMAKE_INSTALL_PREFIX}/${ups_folder}")
  endif()
  cmake_path(NORMAL_PATH ups_folder)
  set(ups_folder "$ENV{DESTDIR}${ups_folder}")
  string(REGEX REPLACE "/+$" "" ups_folder "${ups_folder}")
  while(ups_folder AND NOT EXISTS "${ups_folder}" AND NOT IS_SYMLINK "${ups_folder}")
    list(APPEND UPS_MADE_FOLDERS "${ups_folder}")
    get_filename_component(ups_folder "${ups_folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES UPS_MADE_FOLDERS)
