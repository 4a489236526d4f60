# Saves a node with one build's host and plug-in and loads the file with
# another's: scene data must not depend on the build that wrote it.
#   SAVE_HOST, SAVE_PLUGIN, LOAD_HOST, LOAD_PLUGIN, EMULATOR, SCENE
foreach(file IN ITEMS "${SAVE_HOST}" "${SAVE_PLUGIN}" "${LOAD_HOST}" "${LOAD_PLUGIN}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing ${file}: build every preset first (make check does)")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} ${SAVE_HOST} save ${SAVE_PLUGIN} ${SCENE}
    --color 0.1,0.5,-2 --gamma 2.2
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "save failed (${status}):\n${out}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${LOAD_HOST} load ${LOAD_PLUGIN} ${SCENE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "load failed (${status}):\n${out}\n${err}")
endif()
if(NOT out MATCHES "\ncolor: \\[0\\.10000000149011612, 0\\.5, -2\\]\ngamma: 2\\.200000047683716\n")
  message(FATAL_ERROR "loaded values differ from the saved ones:\n${out}")
endif()
