# Removes an installed companion: run as a script by the uninstall targets
# (linux-install.cmake) with
#   MANIFEST         the install manifest cmake --install wrote
#   APP_ID           the application identifier
#   EXECUTABLE_NAME  the executable's file name
#   BIN_DIR, DATA_DIR  where the install put programs and data, below the prefix
#   TEMP_FOLDER      the companion's folder in the per-user temporary folder
#   REMOVE_SETTINGS  ON to remove the settings, the webview's data and the
#                    companion's log too
# Folders the install made are removed when nothing else is left in them.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: no install manifest at ${MANIFEST}; install from this build folder first")
endif()
file(STRINGS "${MANIFEST}" installed)

set(removed)
macro(remove_file path)
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    list(APPEND removed "${path}")
  endif()
endmacro()

# The self-update keeps the previous build beside the executable, and a
# failed one may leave its verified copy there. The executable's place also
# tells where the prefix is.
set(update_leftovers)
set(data_root)
set(executable_tail "/${BIN_DIR}/${EXECUTABLE_NAME}")
string(LENGTH "${executable_tail}" tail_length)
foreach(path IN LISTS installed)
  string(LENGTH "${path}" length)
  math(EXPR prefix_length "${length} - ${tail_length}")
  if(prefix_length GREATER_EQUAL 0)
    string(SUBSTRING "${path}" ${prefix_length} -1 tail)
    if(tail STREQUAL executable_tail)
      string(SUBSTRING "${path}" 0 ${prefix_length} prefix)
      set(data_root "${prefix}/${DATA_DIR}")
      get_filename_component(folder "${path}" DIRECTORY)
      file(GLOB new_copies "${folder}/${EXECUTABLE_NAME}-*.new")
      list(APPEND update_leftovers "${path}.old" ${new_copies})
    endif()
  endif()
endforeach()

foreach(path IN LISTS installed update_leftovers)
  remove_file("${path}")
endforeach()

# Folders left empty under the data folder go (the icon sizes, the menu's
# folder on a fresh prefix); bin/ and share/ themselves stay.
foreach(path IN LISTS removed)
  get_filename_component(folder "${path}" DIRECTORY)
  while(data_root AND NOT folder STREQUAL data_root AND IS_DIRECTORY "${folder}")
    cmake_path(IS_PREFIX data_root "${folder}" below_data_root)
    file(GLOB left LIST_DIRECTORIES true "${folder}/*")
    if(NOT below_data_root OR left)
      break()
    endif()
    file(REMOVE_RECURSE "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()

# The folders the app uses, as it finds them: an XDG variable counts only
# when it holds an absolute path.
set(home "$ENV{HOME}")
macro(xdg_folder variable name default)
  set(${variable} "$ENV{${name}}")
  if(NOT ${variable} MATCHES "^/")
    set(${variable} "${home}/${default}")
  endif()
endmacro()
xdg_folder(config XDG_CONFIG_HOME .config)
xdg_folder(data XDG_DATA_HOME .local/share)
xdg_folder(cache XDG_CACHE_HOME .cache)
xdg_folder(state XDG_STATE_HOME .local/state)

# Downloads and the locks between running copies, in the per-user temporary
# folder: of no use without the program.
if(TEMP_FOLDER)
  set(temp_folders "${cache}/${TEMP_FOLDER}")
  if("$ENV{XDG_RUNTIME_DIR}" MATCHES "^/")
    list(APPEND temp_folders "$ENV{XDG_RUNTIME_DIR}/${TEMP_FOLDER}")
  endif()
  foreach(folder IN LISTS temp_folders)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      message(STATUS "Removing ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
endif()

if(REMOVE_SETTINGS)
  # Where the app keeps them: the settings file, the webview's data and
  # cache, and the companion's log.
  foreach(folder "${config}/${APP_ID}" "${data}/${APP_ID}" "${cache}/${APP_ID}" "${state}/${APP_ID}")
    if(IS_DIRECTORY "${folder}")
      message(STATUS "Removing ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
endif()
