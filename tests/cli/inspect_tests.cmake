# What ostrel-host inspect shows of a PE file beyond its exports: the facts the
# checks of a delivered file test, in text and in JSON. Each case runs in a
# folder of its own (cli_case) and leaves no file there.
#
# name | expected exit status | arguments, separated by "^" | output
# patterns, separated by "^" | the pattern of the standard error
set(inspect_cases
  # The small DLL of PeBuilder: no subsystem, no flags, one data section, one
  # import and no version resource; it is shown before the load refuses it.
  "small_dll_text|1|inspect^${made_fixtures}/plugins/windows-64.p|importedFunctions:\n    a\\.dll: \\[ffff\\]\n  pow: not imported\n^subsystem: 0\n  subsystemName: unknown\n  dllCharacteristics: 0x0000\n^sections:\n    - name: \\.idata, rva: 0x00001000, size: [0-9]+, characteristics: 0xC0000040, flags: CNT_INITIALIZED_DATA MEM_READ MEM_WRITE\n^version:\n    error: no resource directory\n|windows-64\\.p: "
)
if(WIN32)
  # This tree's own plug-in, as the file checks see it: a console-subsystem
  # DLL that may move (DYNAMIC_BASE) and runs with its data not executable
  # (NX_COMPAT), code only in .text, its record in read-only .rdata, pow
  # bound to msvcrt.dll, and the version resource naming the release.
  set(rdata_row "- name: \\.rdata, rva: 0x[0-9A-F]+, size: [0-9]+, characteristics: 0x40000040, flags: CNT_INITIALIZED_DATA MEM_READ\n")
  list(APPEND inspect_cases
    "plugin_text|0|inspect^${plugin}|imports: \\[KERNEL32\\.dll, msvcrt\\.dll\\]\n^pow: msvcrt\\.dll\n^subsystem: 3\n  subsystemName: Windows console\n^dllCharacteristicsFlags: \\[.*DYNAMIC_BASE, NX_COMPAT\\]\n^- name: \\.text, [A-Za-z0-9_:, ]*flags: CNT_CODE[A-Z_ ]* MEM_EXECUTE MEM_READ\n^${rdata_row}^      FileVersion: ${PROJECT_VERSION}\n^      OriginalFilename: ${OSTREL_PLUGIN_FILE}\n^    fileVersion: ${PROJECT_VERSION}\\.0\n|"
    "plugin_json|0|inspect^--json^${plugin}|\"imports\": \\[\n +\"KERNEL32\\.dll\",\n +\"msvcrt\\.dll\"\n +\\]^\"pow\": \"msvcrt\\.dll\"^\"subsystem\": 3,\n +\"subsystemName\": \"Windows console\"^\"DYNAMIC_BASE\",\n +\"NX_COMPAT\"\n^\"name\": \"\\.rdata\",\n +\"rva\": \"0x[0-9A-F]+\",\n +\"size\": [0-9]+,\n +\"characteristics\": \"0x40000040\",\n +\"flags\": \"CNT_INITIALIZED_DATA MEM_READ\"^\"fileVersion\": \"${PROJECT_VERSION}\\.0\",^\"fileType\": 2,^\"FileVersion\": \"${PROJECT_VERSION}\"^\"OriginalFilename\": \"${OSTREL_PLUGIN_FILE}\"^\"translations\": \\[\n +\"0x04B00409\"\n +\\]|"
  )
endif()
foreach(case IN LISTS inspect_cases)
  case_fields("${case}" name status arguments patterns error_pattern)
  cli_case(inspect.${name} ${status} "${arguments}" "" "${patterns}" "${error_pattern}")
endforeach()
