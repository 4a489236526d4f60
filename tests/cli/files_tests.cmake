# What every command does with the files and plug-ins a careless user hands
# it, by class: outputs that name the plug-in, targets that are not files,
# late failures, odd names, plug-ins named without a folder or shadowed by
# another of the same name, plug-ins that misbehave, numbers a float cannot
# hold, and standard output that cannot be written. Each case runs in a
# folder of its own (cli_case); a refused or failed command leaves no file and
# changes none that was there.
get_filename_component(plugin_file_name ${OSTREL_PLUGIN_FILE} NAME)
set(scene_from_the_plugin "run:save,${plugin},s.scene")

# --- save: FILE is never the plug-in, and is written last -------------------
set(save_cases
  "replaces_an_older_scene|0|${plugin}^s.scene|file:s.scene=old|s.scene|saved: s.scene^blocks:|"
  "scene_is_the_plugin|2|p.p^p.p|copy:p.p=${plugin}|p.p||FILE p\\.p and PLUGIN p\\.p are one file"
  "scene_links_to_the_plugin|2|p.p^s.scene|copy:p.p=${plugin}^symlink:s.scene=p.p|p.p^s.scene||FILE s\\.scene and PLUGIN p\\.p are one file"
  "scene_is_a_hard_link_of_the_plugin|2|p.p^s.scene|copy:p.p=${plugin}^hardlink:s.scene=p.p|p.p^s.scene||are one file"
  "into_a_folder|1|${plugin}^s.scene|dir:s.scene|s.scene||s\\.scene is a directory, not a file"
  "into_a_pipe|1|${plugin}^s.scene|fifo:s.scene|s.scene||s\\.scene is a pipe, not a file"
)
foreach(case IN LISTS save_cases)
  case_fields("${case}" name status arguments setup files patterns error_pattern)
  set(replaced "")
  if(status EQUAL 0)
    set(replaced "${files}")
  endif()
  cli_case(save.${name} ${status} "save^${arguments}" "${files}" "${patterns}" "${error_pattern}"
    SETUP "${setup}" REPLACED "${replaced}")
endforeach()
foreach(fault IN ITEMS create:1 create:2 write:1 fsync:1 chmod:1 close:1 swap:1 dirsync:1)
  string(REPLACE ":" "_" name "${fault}")
  cli_case(save.failed_${name}_keeps_the_older_scene 1 "save^${plugin}^s.scene" "s.scene" "" "cannot write s\\.scene.*injected fault"
    SETUP "file:s.scene=old" ENVIRONMENT "OSTREL_HOST_FAULT=${fault}")
endforeach()

# --- Names: long ones, ones outside the code page, long paths, devices ------
string(REPEAT "n" 248 long_stem)
cli_case(save.name_of_254_bytes 0 "save^${plugin}^${long_stem}.scene" "${long_stem}.scene" "saved: ${long_stem}" "")
cli_case(save.name_outside_the_code_page 0 "save^${plugin}^日本.scn" "日本.scn" "saved: 日本\\.scn" ""
  ENVIRONMENT "LC_ALL=C.UTF-8")
cli_case(load.name_outside_the_code_page 0 "load^${plugin}^日本.scn" "日本.scn" "loaded: 日本\\.scn" ""
  SETUP "run:save,${plugin},日本.scn" ENVIRONMENT "LC_ALL=C.UTF-8")
# A path of more than 260 characters, as Windows counts them.
string(REPEAT "f" 100 folder)
set(deep "${folder}/${folder}/${folder}")
cli_case(save.path_longer_than_260_characters 0 "save^${plugin}^${deep}/s.scene"
  "${folder}^${folder}/${folder}^${deep}^${deep}/s.scene" "saved: " "" SETUP "dir:${deep}")
cli_case(load.path_longer_than_260_characters 0 "load^${plugin}^${deep}/s.scene"
  "${folder}^${folder}/${folder}^${deep}^${deep}/s.scene" "loaded: " ""
  SETUP "dir:${deep}^run:save,${plugin},${deep}/s.scene")
if(WIN32)
  foreach(device IN ITEMS nul CON aux.scene com1 LPT9.txt nul.tar.scene)
    cli_case(save.device_name_${device} 1 "save^${plugin}^${device}" "" "" "${device} is a Windows device name, not a file")
    cli_case(load.device_name_${device} 1 "load^${plugin}^${device}" "" "" "${device} is a Windows device name, not a file")
  endforeach()
else()
  # Only Windows keeps these names.
  cli_case(save.device_name_nul 0 "save^${plugin}^nul" "nul" "saved: nul" "")
endif()
if(NOT WIN32)
  cli_case(load.special_file_of_another_length 1 "load^${plugin}^/proc/version" "" "NOTHING"
    "/proc/version")
endif()

# --- Plug-ins named without a folder, or shadowed ---------------------------
# The file loaded is the file checked: by a name without a folder, the one in
# the current folder, not one on the library path or beside ostrel-host.
cli_case(plugins.named_without_a_folder 0 "inspect^myplugin.p" "myplugin.p" "syncWord: 0x04121994" ""
  SETUP "copy:myplugin.p=${plugin}")
cli_case(plugins.named_without_an_extension 0 "inspect^myplugin" "myplugin" "syncWord: 0x04121994" ""
  SETUP "copy:myplugin=${plugin}")
cli_case(plugins.shadowing_the_one_beside_the_host 1 "inspect^${plugin_file_name}" "${plugin_file_name}" ""
  "sync word 0x12345678" SETUP "copy:${plugin_file_name}=${wrong_sync_word}")
if(WIN32)
  cli_case(plugins.named_as_a_system_library 1 "inspect^msvcrt.dll" "msvcrt.dll" "" "cannot load msvcrt\\.dll"
    SETUP "copy:msvcrt.dll=${plugin}")
else()
  cli_case(plugins.named_as_a_system_library 0 "inspect^libm.so.6" "libm.so.6" "syncWord: 0x04121994" ""
    SETUP "copy:libm.so.6=${plugin}")
endif()

# --- Plug-ins that misbehave: reported, exit 1, nothing written -------------
set(left_alive "the plug-in destroyed its instances but left panel1 alive")
set(undefined "the plug-in called slot 1 of \"NodeFuncs\", which the host leaves undefined")
set(no_create "NodeHandler activation left the create slot empty")
set(misbehaving_cases
  "panel_left_alive.inspect|inspect^${panel_left_alive}|||${left_alive}"
  "panel_left_alive.save|save^${panel_left_alive}^s.scene|||${left_alive}.*s\\.scene was not written"
  "panel_left_alive.load|load^${panel_left_alive}^s.scene|${scene_from_the_plugin}|s.scene|${left_alive}"
  "undefined_slot.inspect|inspect^${undefined_slot}|||${undefined}"
  "undefined_slot.save|save^${undefined_slot}^s.scene|||${undefined}.*s\\.scene was not written"
  "undefined_slot.load|load^${undefined_slot}^s.scene|${scene_from_the_plugin}|s.scene|${undefined}"
  "undefined_slot.render|render^${undefined_slot}^--size^8x8^--output^a.pfm|||${undefined}"
  "undefined_slot.bench|bench^${undefined_slot}^--samples^1000^--repetitions^1|||${undefined}"
  "undefined_slot.accuracy|accuracy^${undefined_slot}|||${undefined}"
  "undefined_slot_at_the_end.inspect|inspect^${undefined_slot_at_the_end}|||${undefined}"
  "undefined_slot_at_the_end.save|save^${undefined_slot_at_the_end}^s.scene|||${undefined}.*s\\.scene was not written"
  "no_create_slot.inspect|inspect^${no_create_slot}|||${no_create}"
  "no_create_slot.save|save^${no_create_slot}^s.scene|||${no_create}"
  "no_create_slot.load|load^${no_create_slot}^s.scene|${scene_from_the_plugin}|s.scene|${no_create}"
  "no_create_slot.render|render^${no_create_slot}^--size^8x8^--output^a.pfm|||${no_create}"
  "no_create_slot.bench|bench^${no_create_slot}^--samples^1000^--repetitions^1|||${no_create}"
  "no_create_slot.accuracy|accuracy^${no_create_slot}|||${no_create}"
  "no_load_or_save_slot.save|save^${no_load_or_save_slot}^s.scene|||left the save slot empty. s\\.scene was not written"
  "no_load_or_save_slot.load|load^${no_load_or_save_slot}^s.scene|${scene_from_the_plugin}|s.scene|left the load slot empty"
  "no_load_or_save_slot.render|render^${no_load_or_save_slot}^--size^8x8^--node-gamma^2^--output^a.pfm|||left the load slot empty"
)
foreach(case IN LISTS misbehaving_cases)
  case_fields("${case}" name arguments setup files error_pattern)
  cli_case(plugins.${name} 1 "${arguments}" "${files}" "" "${error_pattern}" SETUP "${setup}")
endforeach()

# A plug-in that crashes, aborts or ends the process, on every render thread
# at once, ends the render with a report naming the call and the pixel, exit
# 1 and no file written: it runs in a process of its own.
foreach(case IN ITEMS "crashing|${crashing}|the plug-in crashed in evaluate of pixel"
                      "aborting|${aborting}|the plug-in aborted in evaluate of pixel"
                      "exiting|${exiting}|the plug-in ended its process .it called exit. in evaluate of pixel")
  case_fields("${case}" name fixture error_pattern)
  # Under Wine without its debugger, which a crash would start and wait for.
  cli_case(plugins.${name}.render 1 "render^${fixture}^--size^64x64^--threads^16^--output^a.pfm^--output^b.png"
    "a.pfm" "" "${error_pattern}" SETUP "file:a.pfm=old" ENVIRONMENT "WINEDLLOVERRIDES=winedbg.exe,mscoree,mshtml=d")
endforeach()
# A folder made under an output's name after it was checked is not replaced.
cli_case(plugins.making_a_folder.render 1 "render^${making_a_folder}^--size^8x8^--output^a.pfm" "a.pfm" ""
  "cannot write a\\.pfm: it has become a directory")
# On one thread: the fixture's depth counter is shared, a race that
# ThreadSanitizer would spend its time reporting.
cli_case(plugins.recursing.render 1 "render^${recursing}^--size^8x8^--threads^1^--output^a.pfm" "" ""
  "in evaluate of pixel")
# A plug-in that changes the current folder changes nothing of where the
# outputs go.
cli_case(plugins.changing_folder.render 0 "render^${changing_folder}^--size^8x8^--output^a.pfm"
  "a.pfm^a-sheet.png^a-curve.svg" "writes a\\.pfm" "")
cli_case(plugins.undefined_slot_at_the_end.render 1 "render^${undefined_slot_at_the_end}^--size^8x8^--output^a.pfm"
  "" "" "${undefined}.*no file was written")

# --- Numbers a 32-bit float cannot hold, and overlong values ----------------
set(number_cases
  "color_beyond_a_float|--color^1e308,1,1|--color: in '1e308,1,1', '1e308' is out of range for the 32-bit float it is kept in. allowed: -3.4028234663852886e.38 to"
  "gamma_beyond_a_float|--gamma^3.5e38|--gamma: '3.5e38' is out of range for the 32-bit float"
  "gamma_underflowing_a_double|--gamma^1e-400|--gamma: '1e-400' is out of range: nearer to 0 than a double can hold"
  "gamma_overflowing_a_double|--gamma^-1e400|--gamma: '-1e400' is out of range. allowed:"
  "gamma_a_float_holds_as_0|--gamma^1e-50|--gamma: '1e-50' is out of range for the 32-bit float it is kept in: nearer to 0 than a float can hold"
  "negative_gamma_a_float_holds_as_0|--gamma^-1e-46|--gamma: '-1e-46' is out of range for the 32-bit float"
  "color_a_float_holds_as_0|--color^1,1e-50,1|--color: in '1,1e-50,1', '1e-50' is out of range for the 32-bit float it is kept in: nearer to 0"
)
foreach(case IN LISTS number_cases)
  case_fields("${case}" name arguments error_pattern)
  cli_case(numbers.${name} 2 "save^${plugin}^s.scene^${arguments}" "" "" "${error_pattern}")
endforeach()
cli_case(numbers.largest_float 0 "save^${plugin}^s.scene^--gamma^3.4028234663852886e38" "s.scene"
  "floats: \\[3\\.4028234663852886e\\+38\\]" "")
# The least positive float, and a value nearer to 0 that a float still holds as it.
foreach(gamma IN ITEMS 1.401298464324817e-45 8e-46)
  cli_case(numbers.least_float_${gamma} 0 "save^${plugin}^s.scene^--gamma^${gamma}" "s.scene"
    "floats: \\[1\\.401298464324817e-45\\]" "")
endforeach()
# A usage error quotes the start of an overlong value, not all of it: in the
# parser's own messages, the number checks and the render's, and in the
# --option=value form too.
string(REPEAT "1" 5000 long_number)
string(REPEAT "1" 60 number_start)
string(REPEAT "a" 5000 long_name)
string(REPEAT "a" 60 name_start)
set(overlong_cases
  "value|save^${plugin}^s.scene^--gamma^${long_number}|--gamma: '${number_start}\\.\\.\\.' \\(5000 bytes\\) is out of range"
  "extra_argument|load^${plugin}^s.scene^${long_number}|not expected: '${number_start}\\.\\.\\.' \\(5000 bytes\\)"
  "value_after_an_equals_sign|render^${plugin}^--output=${long_name}|'${name_start}\\.\\.\\.' \\(5000 bytes\\) does not end in"
  "size|render^${plugin}^--size=${long_name}|'${name_start}\\.\\.\\.' \\(5000 bytes\\) is not WxH"
)
foreach(case IN LISTS overlong_cases)
  case_fields("${case}" name arguments error_pattern)
  cli_case(numbers.overlong_${name} 2 "${arguments}" "" "" "${error_pattern}" ERROR_AT_MOST 400)
endforeach()

# --- Standard output that cannot be written: exit 1, nothing written --------
set(printing_commands
  "inspect|inspect^${plugin}||"
  "save|save^${plugin}^s.scene||"
  "load|load^${plugin}^s.scene|${scene_from_the_plugin}|s.scene"
  "render|render^${plugin}^--size^8x8^--output^a.pfm||"
  "bench|bench^${plugin}^--samples^1000^--repetitions^1||"
  "accuracy|accuracy^${plugin}||"
  "help|--help||"
)
foreach(case IN LISTS printing_commands)
  case_fields("${case}" name arguments setup files)
  foreach(stdout IN ITEMS closed full broken)
    cli_case(stdout.${stdout}.${name} 1 "${arguments}" "${files}" "" "standard output" SETUP "${setup}"
      LIMITS "--stdout^${stdout}")
  endforeach()
endforeach()
