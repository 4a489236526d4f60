# Sets the deliverables' file names (OSTREL_PLUGIN_WIN32, OSTREL_ZIP_STEM, ...)
# from tools/file-names.sh, the one place that names them for CMake and the
# scripts alike; a change there configures the tree again.
set(file_names ${CMAKE_CURRENT_LIST_DIR}/../tools/file-names.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file_names})
file(STRINGS ${file_names} file_name_lines REGEX "^OSTREL_[A-Z0-9_]+=")
foreach(line IN LISTS file_name_lines)
  string(REGEX MATCH "^(OSTREL_[A-Z0-9_]+)=([^ ]+)$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "${file_names}: not NAME=value: '${line}'")
  endif()
  set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
foreach(name IN ITEMS OSTREL_PLUGIN_WIN32 OSTREL_PLUGIN_WIN64 OSTREL_PLUGIN_NATIVE OSTREL_ZIP_STEM
                      OSTREL_KIT_ZIP_SUFFIX OSTREL_SYMBOLS_ZIP_SUFFIX)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "${file_names} does not set ${name}")
  endif()
endforeach()
