# The uninstall target: removes every file that the installs of this build put in place, as
# their record (UPS_INSTALL_RECORD, see install_record.cmake) lists them, then the folder of
# our own documentation and those of the Ansible collection when they are left empty, then the
# record. A file already gone is passed over; a file that cannot be removed fails the target
# and stays in the record.
# The environment's UPS_INSTALL_RECORD, when set, names another record: the install test's,
# which must leave this build's record alone.
if(DEFINED ENV{UPS_INSTALL_RECORD})
  set(UPS_INSTALL_RECORD "$ENV{UPS_INSTALL_RECORD}")
endif()
if(NOT EXISTS "${UPS_INSTALL_RECORD}")
  message(STATUS "Nothing to uninstall: no install of this build is recorded in "
                 "${UPS_INSTALL_RECORD}")
  return()
endif()
file(STRINGS "${UPS_INSTALL_RECORD}" ups_files)
set(ups_left)
foreach(ups_file IN LISTS ups_files)
  if(NOT EXISTS "${ups_file}" AND NOT IS_SYMLINK "${ups_file}")
    continue()
  endif()
  message(STATUS "Removing: ${ups_file}")
  file(REMOVE "${ups_file}")
  if(EXISTS "${ups_file}" OR IS_SYMLINK "${ups_file}")
    list(APPEND ups_left "${ups_file}")
    continue()
  endif()
  get_filename_component(ups_folder "${ups_file}" DIRECTORY)
  get_filename_component(ups_folder_name "${ups_folder}" NAME)
  file(GLOB ups_rest "${ups_folder}/*")
  if(ups_folder_name STREQUAL "ups-output" AND NOT ups_rest)
    file(REMOVE_RECURSE "${ups_folder}")
  endif()
  # The Ansible collection's folders are ours, up to its namespace ups_output: each left empty
  # goes, so that no empty collection stays for Ansible to list. rmdir removes a folder only
  # when it is empty, so a file someone else put there keeps its folders.
  while(ups_folder MATCHES "/ansible_collections/ups_output(/|$)")
    execute_process(COMMAND rmdir "${ups_folder}" RESULT_VARIABLE ups_status ERROR_QUIET)
    if(NOT ups_status EQUAL 0)
      break()
    endif()
    get_filename_component(ups_folder "${ups_folder}" DIRECTORY)
  endwhile()
endforeach()
if(ups_left)
  list(JOIN ups_left "\n" ups_text)
  file(WRITE "${UPS_INSTALL_RECORD}" "${ups_text}\n")
  list(JOIN ups_left ", " ups_names)
  message(FATAL_ERROR "Could not remove: ${ups_names} (run it as the user who installed them)")
endif()
file(REMOVE "${UPS_INSTALL_RECORD}")
