# ostrel-host as a careful tool, by class: what a replaced file keeps of the
# one it replaces, links, names shown to a person, commands that the system
# refuses memory or threads, names Windows keeps or refuses, values a float
# holds as 0, and the report against the moment the outputs go in. (A run
# interrupted, one onto names another run writes, and one whose folder is
# moved meanwhile are scripts of their own, interrupt_test.sh and
# meanwhile_test.sh, as they act while the command runs.)
string(ASCII 27 esc)
string(ASCII 7 bel)
string(ASCII 255 not_utf8)
set(one_output "render^${plugin}^--size^8x8^--output^a.pfm")
set(one_output_files "a.pfm^a-sheet.png^a-curve.svg")

# --- A replaced file keeps its mode; a new one follows the umask -------------
if(WIN32)
  # The attributes that make a file what it is to a user: hidden and system.
  cli_case(modes.hidden_output_stays_hidden 0 "${one_output}^--output^b.pfm" "${one_output_files}^b.pfm"
    "writes a\\.pfm" "" SETUP "file:a.pfm=old^hidden:a.pfm^file:b.pfm=old" REPLACED "a.pfm^b.pfm"
    ATTRIBUTES "a.pfm=HS^b.pfm=")
  cli_case(modes.hidden_scene_stays_hidden 0 "save^${plugin}^s.scene" "s.scene" "saved: s\\.scene" ""
    SETUP "file:s.scene=old^hidden:s.scene" REPLACED "s.scene" ATTRIBUTES "s.scene=HS")
else()
  # name | arguments | setup | files left | replaced | modes afterwards | limits
  set(mode_cases
    "private_output|${one_output}|file:a.pfm=old^mode:a.pfm=600|${one_output_files}|a.pfm|a.pfm=600^a-sheet.png=644|"
    "output_for_its_group|${one_output}|file:a.pfm=old^mode:a.pfm=640|${one_output_files}|a.pfm|a.pfm=640|"
    "read_only_output|${one_output}|file:a.pfm=old^mode:a.pfm=444|${one_output_files}|a.pfm|a.pfm=444|"
    "private_scene|save^${plugin}^s.scene|file:s.scene=old^mode:s.scene=600|s.scene|s.scene|s.scene=600|"
    "new_files_under_a_strict_umask|${one_output}||${one_output_files}||a.pfm=600^a-sheet.png=600^a-curve.svg=600|--umask^077"
    "new_files_under_the_usual_umask|${one_output}||${one_output_files}||a.pfm=644^a-curve.svg=644|--umask^022"
  )
  foreach(case IN LISTS mode_cases)
    case_fields("${case}" name arguments setup files replaced modes limits)
    cli_case(modes.${name} 0 "${arguments}" "${files}" "" "" SETUP "${setup}" REPLACED "${replaced}"
      MODES "${modes}" LIMITS "${limits}")
  endforeach()
  # Only root may give a file to another owner: as root the new file keeps
  # the old one's owner and group.
  execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(user STREQUAL "0")
    cli_case(modes.output_of_another_owner 0 "${one_output}" "${one_output_files}" "" ""
      SETUP "file:a.pfm=old^mode:a.pfm=640^owner:a.pfm=65534:65534" REPLACED "a.pfm" MODES "a.pfm=640:65534:65534")
  endif()
endif()

# --- A symbolic link is replaced; the file it leads to is never touched ------
# (Wine renames and removes the file a Linux link leads to when asked to
# rename or remove the link's name.)
set(link_setup "file:target.pfm=target^symlink:link.pfm=target.pfm")
cli_case(links.output_link_is_replaced_and_its_target_kept 0 "render^${plugin}^--size^8x8^--output^link.pfm"
  "target.pfm^link.pfm^link-sheet.png^link-curve.svg" "writes link\\.pfm" "" SETUP "${link_setup}")
cli_case(links.failed_render_keeps_the_link_and_its_target 1 "render^${plugin}^--size^8x8^--output^link.pfm"
  "target.pfm^link.pfm" "" "injected fault" SETUP "${link_setup}" ENVIRONMENT "OSTREL_HOST_FAULT=rename:2")
cli_case(links.scene_link_is_replaced_and_its_target_kept 0 "save^${plugin}^link.scene" "target.scene^link.scene"
  "saved: link\\.scene" "" SETUP "file:target.scene=target^symlink:link.scene=target.scene")

# --- Names and values are shown as text, never as their control codes ------
# A name may come from a file list, a script, a hostile archive: every name
# and value printed shows its control characters and bytes that are not
# UTF-8 as \xHH, on standard output, standard error and the progress line,
# and JSON keeps every byte (\udcXX for one that is not UTF-8). The names
# here hold ESC c, which resets a terminal, and BEL: no ";" or "[", which a
# CMake list would split at or keep together.
set(reset "${esc}c")
cli_case(names.missing_input_with_a_terminal_reset 1 "render^${plugin}^--input^in${reset}${bel}.png" "" "NOTHING"
  "in\\\\x1Bc\\\\x07\\.png" NO_CONTROLS)
cli_case(names.missing_scene_with_a_terminal_reset 1 "load^${plugin}^s${reset}.scene" "" "NOTHING"
  "s\\\\x1Bc\\.scene" NO_CONTROLS)
if(WIN32)
  # Windows allows no control character in a name: refused, and said so in text.
  foreach(command IN ITEMS "render^${plugin}^--size^8x8^--output^a${reset}.pfm" "save^${plugin}^a${reset}.pfm")
    string(REGEX MATCH "^[a-z]+" name "${command}")
    cli_case(names.output_with_a_terminal_reset.${name} 1 "${command}" "" "NOTHING"
      "a\\\\x1Bc\\.pfm: not a name Windows allows: it holds '\\\\x1B'" NO_CONTROLS)
  endforeach()
else()
  set(escape_stem "a${reset}")
  set(forged_stem "x\nwrites forged")
  set(name_cases
    "output_with_a_terminal_reset|render^${plugin}^--size^8x8^--output^${escape_stem}.pfm|${escape_stem}.pfm^${escape_stem}-sheet.png^${escape_stem}-curve.svg|writes a\\\\x1Bc\\.pfm\n"
    "output_forging_a_line|render^${plugin}^--size^8x8^--output^${forged_stem}.pfm|${forged_stem}.pfm^${forged_stem}-sheet.png^${forged_stem}-curve.svg|writes x\\\\x0Awrites forged\\.pfm\n"
    "output_not_utf8|render^${plugin}^--size^8x8^--output^a${not_utf8}.pfm|a${not_utf8}.pfm^a${not_utf8}-sheet.png^a${not_utf8}-curve.svg|writes a\\\\xFF\\.pfm\n"
    "scene_with_a_terminal_reset|save^${plugin}^${escape_stem}.scene|${escape_stem}.scene|saved: a\\\\x1Bc\\.scene\n"
  )
  foreach(case IN LISTS name_cases)
    case_fields("${case}" name arguments files pattern)
    cli_case(names.${name} 0 "${arguments}" "${files}" "${pattern}" "" NO_CONTROLS)
  endforeach()
  # The plug-in's own name, in the render's first line and in JSON.
  cli_case(names.plugin_with_a_terminal_reset 0 "render^p${reset}.p^--size^8x8^--output^a.pfm"
    "p${reset}.p^${one_output_files}" "through p\\\\x1Bc\\.p\n" "" SETUP "copy:p${reset}.p=${plugin}" NO_CONTROLS)
  cli_case(names.plugin_not_utf8_in_json 0 "inspect^--json^p${not_utf8}.p" "p${not_utf8}.p"
    "\"file\": \"[^\"]*p\\\\udcff\\.p\"" "" SETUP "copy:p${not_utf8}.p=${plugin}")
  # On a terminal the progress line names the file it reads.
  cli_case(names.progress_line_with_a_terminal_reset 0 "render^${plugin}^--input^in${reset}.pfm^--output^a.pfm"
    "in${reset}.pfm^${one_output_files}" "" "reading in\\\\x1Bc\\.pfm" SETUP "copy:in${reset}.pfm=${one_pixel}"
    LIMITS "--stderr^terminal" NO_CONTROLS)
endif()

# --- Not enough memory, or threads: a message and exit 1, every file kept ---
# The system's own refusal natively, with the address space limited as
# `ulimit -v` limits it (not under the sanitizers, whose shadow memory takes
# more than these limits); and on every target each step's large allocation
# and thread start refused in turn through the fault hook.
if(NOT WIN32 AND NOT OSTREL_SANITIZE)
  # name | bytes of address space | further arguments | what the message says
  set(memory_cases
    "chart|157286400||not enough memory to draw the 16384x1024 test chart: its floats take 192\\.0 MiB"
    "result|314572800||not enough memory to render 16384x1024 pixels: they take 384\\.0 MiB shared with the plug-in's process \\(.*\\)"
    "threads|1073741824|^--threads^256|cannot start render thread [0-9]+ of 256 \\(Resource temporarily unavailable\\). --threads [0-9]+ may do"
  )
  foreach(case IN LISTS memory_cases)
    case_fields("${case}" name bytes arguments error_pattern)
    cli_case(memory.too_little_for_the_${name} 1 "render^${plugin}^--size^16384x1024^--output^a.pfm${arguments}"
      "a.pfm" "NOTHING" "${error_pattern}. no file was written" SETUP "file:a.pfm=old"
      LIMITS "--memory-limit^${bytes}")
  endforeach()
endif()
# The chart, the render, the curve, the sheet and each output's encoding.
foreach(fault IN ITEMS memory:1 memory:2 memory:3 memory:4 memory:5 memory:6 thread:1 thread:3)
  string(REPLACE ":" "_" name "${fault}")
  cli_case(memory.refused_${name}_keeps_older_files 1 "${two_outputs}^--threads^4" "${older_names}" "NOTHING"
    "(not enough memory to|cannot start render thread) .*no file was written" SETUP "${older_outputs}"
    ENVIRONMENT "OSTREL_HOST_FAULT=${fault}")
endforeach()
cli_case(memory.refused_thread_of_bench 1 "bench^${plugin}^--samples^1000^--repetitions^1" "" "NOTHING"
  "cannot start thread [0-9]+ of [0-9]+ \\(an injected fault \\(thread 2\\)\\)" ENVIRONMENT "OSTREL_HOST_FAULT=thread:2")

# --- Names Windows keeps for devices or does not allow ----------------------
if(WIN32)
  # Refused as what they are before anything else, whatever their other
  # names (the sheet of nul.tar.pfm is nul.tar-sheet.png, another device).
  foreach(case IN ITEMS "nul_with_two_extensions|nul.tar.pfm" "com_superscript_1|COM¹.png"
                        "com_superscript_2|com².pfm" "lpt_superscript_3|lpt³.png" "lpt_superscript_1|LPT¹.tar.pfm")
    case_fields("${case}" name device)
    string(REPLACE "." "\\." device_pattern "${device}")
    cli_case(names.device.${name} 1 "render^${plugin}^--size^8x8^--output^${device}" "" "NOTHING"
      "${device_pattern} is a Windows device name, not a file")
  endforeach()
  cli_case(names.device_scene 1 "save^${plugin}^COM³.scene" "" "NOTHING" "COM³\\.scene is a Windows device name")
  cli_case(names.device_input 1 "render^${plugin}^--input^LPT²" "" "NOTHING" "LPT² is a Windows device name")
  cli_case(names.input_windows_does_not_allow 1 "render^${plugin}^--input^a<b.png" "" "NOTHING"
    "cannot read a<b\\.png: not a name Windows allows")
  cli_case(names.output_windows_does_not_allow 1 "render^${plugin}^--size^8x8^--output^a|b.pfm" "" "NOTHING"
    "cannot write a\\|b\\.pfm: not a name Windows allows: it holds '\\|'")
else()
  # Only Windows keeps these names.
  cli_case(names.device.com_superscript_1 0 "render^${plugin}^--size^8x8^--output^COM¹.png"
    "COM¹.png^COM¹-sheet.png^COM¹-curve.svg" "writes COM¹\\.png" "" ENVIRONMENT "LC_ALL=C.UTF-8")
endif()

# --- The report, and the moment the outputs go in ---------------------------
# The report is printed whole before the outputs go in: a reader that goes
# after the first line (`| head -1`) has it all, and the run succeeds with
# every output in place; a report that cannot be written leaves every older
# file as it was.
cli_case(report.read_to_its_first_line_only 0 "${two_outputs}" "${older_names}" "rendered the test chart \\(8x8" ""
  SETUP "${older_outputs}" REPLACED "${older_names}" LIMITS "--stdout^first-line")
cli_case(report.lost_keeps_older_files 1 "${two_outputs}" "${older_names}" "" "cannot write to standard output"
  SETUP "${older_outputs}" LIMITS "--stdout^broken")
cli_case(report.scene_read_to_its_first_line_only 0 "save^${plugin}^s.scene" "s.scene" "saved: s\\.scene\n" ""
  SETUP "file:s.scene=old" REPLACED "s.scene" LIMITS "--stdout^first-line")
cli_case(report.scene_lost_keeps_the_older_scene 1 "save^${plugin}^s.scene" "s.scene" "" "standard output.*s\\.scene was not written"
  SETUP "file:s.scene=old" LIMITS "--stdout^broken")
