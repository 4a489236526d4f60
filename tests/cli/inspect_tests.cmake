# What ostrel-host inspect shows of a PE file beyond its exports: the facts the
# checks of a delivered file test, in text and in JSON, on the DLLs that
# tests/fixtures/make_fixtures.cpp builds, so that every tree shows the same.
# Each case runs in a folder of its own (cli_case) and leaves no file there.
# The facts of this tree's own plug-in are the checks of tests/deliverable_test.cpp.

# Why a tree cannot load them: natively they are not for this system; the
# 64-bit Windows host finds that a.dll is missing; the 32-bit one refuses a
# 64-bit file.
set(small_dll_reason "")
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(small_dll_reason "a library it needs is missing .Windows error 126.")
endif()
set(small_dll ${made_fixtures}/plugins/windows-64.p)
set(plugin_shaped ${made_fixtures}/plugins/plugin-shaped.p)

# name | expected exit status | arguments, separated by "^" | output
# patterns, separated by "^" | the pattern of the standard error
set(inspect_cases
  # The small DLL of PeBuilder: no subsystem, no flags, one data section, one
  # import and no version resource; it is shown before the load refuses it.
  "small_dll_text|1|inspect^${small_dll}|machine: x86-64\n  format: PE32\\+\n  dll: true\n^imports: \\[a\\.dll\\]\n  importedFunctions:\n    a\\.dll: \\[ffff\\]\n  pow: not imported\n^subsystem: 0\n  subsystemName: unknown\n  dllCharacteristics: 0x0000\n^sections:\n    - name: \\.idata, rva: 0x00001000, size: [0-9]+, characteristics: 0xC0000040, flags: CNT_INITIALIZED_DATA MEM_READ MEM_WRITE\n^version:\n    error: no resource directory\n|windows-64\\.p: ${small_dll_reason}"
  # PeBuilder's plug-in-shaped DLL: a console-subsystem DLL that may move
  # (DYNAMIC_BASE) and runs with its data not executable (NX_COMPAT), pow
  # bound to msvcrt.dll, and a version resource. The load refuses it in
  # every tree, for a reason of the tree's: no Linux library, the other
  # architecture, or (Wine loads it) no module record at _mod_descrip.
  "plugin_shaped_text|1|inspect^${plugin_shaped}|imports: \\[msvcrt\\.dll\\]\n  importedFunctions:\n    msvcrt\\.dll: \\[pow\\]\n  pow: msvcrt\\.dll\n^subsystem: 3\n  subsystemName: Windows console\n  dllCharacteristics: 0x0140\n  dllCharacteristicsFlags: \\[DYNAMIC_BASE, NX_COMPAT\\]\n^version:\n    fileVersion: 1\\.2\\.3\\.4\n    productVersion: 1\\.2\\.3\\.4\n    fileOs: 0x00040004\n    fileType: 2\n    stringTable: 040904B0\n    strings:\n      FileVersion: 1\\.2\\.3\\.4\n    translations: \\[0x04B00409\\]\n|"
  "plugin_shaped_json|1|inspect^--json^${plugin_shaped}|\"imports\": \\[\n +\"msvcrt\\.dll\"\n +\\],\n +\"importedFunctions\": {\n +\"msvcrt\\.dll\": \\[\n +\"pow\"\n +\\]\n +},\n +\"pow\": \"msvcrt\\.dll\"^\"subsystem\": 3,\n +\"subsystemName\": \"Windows console\",\n +\"dllCharacteristics\": \"0x0140\",\n +\"dllCharacteristicsFlags\": \\[\n +\"DYNAMIC_BASE\",\n +\"NX_COMPAT\"\n +\\]^\"name\": \"\\.idata\",\n +\"rva\": \"0x00001000\",\n +\"size\": [0-9]+,\n +\"characteristics\": \"0xC0000040\",\n +\"flags\": \"CNT_INITIALIZED_DATA MEM_READ MEM_WRITE\"^\"fileVersion\": \"1\\.2\\.3\\.4\",^\"fileType\": 2,^\"FileVersion\": \"1\\.2\\.3\\.4\"^\"translations\": \\[\n +\"0x04B00409\"\n +\\]|"
)
foreach(case IN LISTS inspect_cases)
  case_fields("${case}" name status arguments patterns error_pattern)
  cli_case(inspect.${name} ${status} "${arguments}" "" "${patterns}" "${error_pattern}")
endforeach()
