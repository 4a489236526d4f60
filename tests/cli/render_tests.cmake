# ostrel-host render as a user runs it: its options, the files it is handed and
# the files it leaves. Each case runs in a folder of its own (cli_case), which
# must hold exactly the files listed afterwards, and every file the case put
# there keeps its contents unless the case lists it as replaced: a refused or
# failed render leaves no file, temporary files included, and replaces none.
set(damaged_png ${fixtures}/images/reserved-deflate-block.png)
set(one_pixel ${fixtures}/images/one-pixel.pfm)
set(png_image ${fixtures}/images/rgb16.png)
set(chart_files "ostrel-render.png^ostrel-render.pfm^ostrel-render-sheet.png^ostrel-render-curve.svg")
# Older files of the names an 8x8 render with outputs a.pfm and b.png writes.
set(older_outputs "file:a.pfm=old a^file:b.png=old b^file:a-sheet.png=old sheet^file:a-curve.svg=old curve")
set(older_names "a.pfm^b.png^a-sheet.png^a-curve.svg")
set(two_outputs "render^${plugin}^--size^8x8^--output^a.pfm^--output^b.png")

# --- What succeeds -----------------------------------------------------------
cli_case(render.help 0 "render^--help" ""
  "Usage: ostrel-host render^--gamma-image^sides of 8 to 16384 pixels, at most 16777216 pixels^1 to 256" "")
cli_case(render.short_help 0 "render^-h" "" "Usage: ostrel-host render" "")
# The plug-in beside ostrel-host, every default.
cli_case(render.chart 0 "render" "${chart_files}"
  "rendered the test chart \\(512x256, gamma 2\\.2\\)^writes ostrel-render-curve\\.svg" "")
cli_case(render.outputs_and_the_files_beside_the_first 0
  "render^${plugin}^--size^8x16^--threads^03^--output^a.pfm^--output^b.png"
  "a.pfm^b.png^a-sheet.png^a-curve.svg" "\\(8x16, gamma 2\\.2\\)^on 3 threads" "")
cli_case(render.gamma_image 0 "render^${plugin}^--input^${one_pixel}^--gamma-image^${one_pixel}^--output^g.pfm"
  "g.pfm^g-sheet.png^g-curve.svg" "\\(1x1, gamma from one-pixel\\.pfm\\)" "")
# A render that succeeds replaces older files of its names.
cli_case(render.replaces_older_files 0 "${two_outputs}" "${older_names}" "writes a\\.pfm\n" ""
  SETUP "${older_outputs}" REPLACED "${older_names}")
# The node holds its gamma as a float: what it prints is what it holds.
cli_case(render.node_gamma_as_held 0 "render^${plugin}^--size^8x8^--node-gamma^1e-45^--output^n.pfm"
  "n.pfm^n-sheet.png^n-curve.svg" "the node's own gamma 1\\.401298464324817e-45\\)" "")
cli_case(render.node_gamma_rounded 0 "render^${plugin}^--size^8x8^--node-gamma^2.2^--output^n.pfm"
  "n.pfm^n-sheet.png^n-curve.svg" "the node's own gamma 2\\.200000047683716\\)" "")

# --- Usage errors: found by the parser, before any file is touched ----------
set(usage_cases
  "threads_out_of_range|--threads^257|--threads: '257' is out of range. allowed: 1 to 256"
  "threads_not_whole|--threads^10abc|--threads: '10abc' is not a whole number"
  "threads_in_exponent_form|--threads^1e5|--threads: '1e5' is not a whole number"
  "too_many_pixels|--size^4096x4097|--size: '4096x4097' is not WxH with sides of 8 to 16384 pixels, at most 16777216 pixels"
  "side_too_short|--size^7x4096|--size: '7x4096' is not WxH with sides of 8"
  "gamma_not_a_number|--gamma^abc|--gamma: 'abc' is not a finite decimal number"
  "gamma_overflows|--gamma^1e400|--gamma: '1e400' is out of range. allowed: -1.7976931348623157e.308 to"
  "gamma_underflows|--gamma^1e-400|--gamma: '1e-400' is out of range: nearer to 0 than a double can hold"
  "node_gamma_nan|--node-gamma^nan|--node-gamma: 'nan' is not a finite decimal number"
  "node_gamma_beyond_a_float|--node-gamma^1e39|--node-gamma: '1e39' is out of range for the 32-bit float it is kept in"
  "node_gamma_a_float_holds_as_0|--node-gamma^1e-50|--node-gamma: '1e-50' is out of range for the 32-bit float it is kept in: nearer to 0 than a float can hold"
  "two_gamma_sources|--gamma^1^--gamma-image^${one_pixel}|--gamma excludes --gamma-image"
  "gamma_twice|--gamma^1^--gamma^2|--gamma: At Most 1 required but received 2"
  "size_with_input|--input^${one_pixel}^--size^8x8|--input excludes --size"
  "output_of_another_kind|--output^result.txt|--output: 'result.txt' does not end in \\.png or \\.pfm"
  "two_plugins|${plugin}|not expected"
)
foreach(case IN LISTS usage_cases)
  case_fields("${case}" name arguments error_pattern)
  cli_case(render.${name} 2 "render^${plugin}^${arguments}" "" "" "${error_pattern}")
endforeach()

# --- Outputs that name one file, or a file the render reads -----------------
# Told apart by where the names lead: links, "./" and ".." are seen through.
# Refused before anything is written, with exit 2.
set(one_file_cases
  "one_output_twice|${plugin}^--output^f.png^--output^./sub/../f.png|dir:sub|sub|--output f\\.png and --output \\./sub/\\.\\./f\\.png are one file"
  "output_named_as_the_sheet|${plugin}^--output^f.png^--output^f-sheet.png|||--output f-sheet\\.png and the sheet f-sheet\\.png are one file"
  "through_a_linked_folder|${plugin}^--output^d/a.png^--output^e/a-sheet.png|dir:d^symlink:e=d|d^e|--output e/a-sheet\\.png and the sheet d/a-sheet\\.png are one file"
  "output_is_the_reference|${plugin}^--size^8x8^--reference^golden.pfm^--output^golden.pfm|copy:golden.pfm=${one_pixel}|golden.pfm|--output golden\\.pfm and --reference golden\\.pfm are one file"
  "output_links_to_the_input|${plugin}^--input^in.pfm^--output^link.pfm|copy:in.pfm=${one_pixel}^symlink:link.pfm=in.pfm|in.pfm^link.pfm|--output link\\.pfm and --input in\\.pfm are one file"
  "output_is_a_hard_link_of_the_gamma_image|${plugin}^--input^in.pfm^--gamma-image^g.pfm^--output^h.pfm|copy:in.pfm=${one_pixel}^copy:g.pfm=${one_pixel}^hardlink:h.pfm=g.pfm|in.pfm^g.pfm^h.pfm|--output h\\.pfm and --gamma-image g\\.pfm are one file"
  "sheet_is_the_input|${plugin}^--input^a-sheet.png^--output^a.pfm|copy:a-sheet.png=${png_image}|a-sheet.png|the sheet a-sheet\\.png and --input a-sheet\\.png are one file"
  "output_is_the_plugin|plugin.pfm^--size^8x8^--output^plugin.pfm|copy:plugin.pfm=${plugin}|plugin.pfm|--output plugin\\.pfm and the plug-in plugin\\.pfm are one file"
)
foreach(case IN LISTS one_file_cases)
  case_fields("${case}" name arguments setup files error_pattern)
  cli_case(render.${name} 2 "render^${arguments}" "${files}" "" "${error_pattern}" SETUP "${setup}")
endforeach()
# Windows volumes do not tell letter case apart; Linux ones do.
if(WIN32)
  cli_case(render.output_differs_from_the_input_in_case_only 2 "render^${plugin}^--input^in.pfm^--output^IN.PFM"
    "in.pfm" "" "--output IN\\.PFM and --input in\\.pfm are one file" SETUP "copy:in.pfm=${one_pixel}")
else()
  cli_case(render.output_differs_from_the_input_in_case_only 0 "render^${plugin}^--input^in.pfm^--output^IN.PFM"
    "in.pfm^IN.PFM^IN-sheet.png^IN-curve.svg" "writes IN\\.PFM" "" SETUP "copy:in.pfm=${one_pixel}")
endif()

# --- Files refused: exit 1, nothing written ---------------------------------
# Why each is refused is checked by the readers' own tests (image_files_test,
# files_test); here, that the render names the file and leaves it alone.
foreach(option IN ITEMS input gamma-image reference)
  cli_case(render.damaged_png_as_${option} 1 "render^${plugin}^--${option}^damaged.png" "damaged.png" ""
    "damaged\\.png" SETUP "copy:damaged.png=${damaged_png}")
  cli_case(render.folder_as_${option} 1 "render^${plugin}^--${option}^folder" "folder" "" "folder" SETUP "dir:folder")
  cli_case(render.pipe_as_${option} 1 "render^${plugin}^--${option}^pipe" "pipe" "" "pipe" SETUP "fifo:pipe")
endforeach()
cli_case(render.reference_of_another_size 1 "render^${plugin}^--size^8x8^--reference^${one_pixel}" "" ""
  "the reference .*one-pixel\\.pfm is 1x1, the render will be 8x8")
cli_case(render.gamma_image_of_another_size 1 "render^${plugin}^--size^8x8^--gamma-image^${one_pixel}" "" ""
  "the gamma image .*one-pixel\\.pfm is 1x1, the input 8x8")
cli_case(render.output_in_a_missing_folder 1 "render^${plugin}^--output^a.png^--output^missing/b.pfm" "" ""
  "cannot write missing/b\\.pfm")

# --- Targets that are not files: refused by name before the render ----------
# An older file of another output's name stays as it was.
cli_case(render.output_is_a_folder 1 "render^${plugin}^--output^a.pfm^--output^d.png" "a.pfm^d.png" ""
  "d\\.png is a directory, not a file" SETUP "file:a.pfm=x^dir:d.png")
cli_case(render.sheet_is_a_folder 1 "${two_outputs}" "a.pfm^a-sheet.png" ""
  "a-sheet\\.png is a directory, not a file" SETUP "file:a.pfm=old^dir:a-sheet.png")
cli_case(render.output_is_a_pipe 1 "render^${plugin}^--output^p.pfm" "p.pfm" "" "p\\.pfm is a pipe, not a file"
  SETUP "fifo:p.pfm")

# --- Late failures: every older file stays, no temporary is left ------------
# Each kind of system call that changes the folder fails once, through the
# fault hook (testhost/files/faults.h), counted the same way on every system:
# the four locks are made first, then the four temporary files; each output
# is written, given the old file's mode where there is one, flushed and
# closed; each then trades names with its old file, or is renamed in where
# there is none; the folder is flushed. A failure after others went in puts
# those back. (Every call of every kind failing in turn, a second failure on
# the way back included, is the test host's own test of the output set.)
# fault | with older files of the outputs' names, without
set(late_faults
  "create:1|yes|yes" "create:6|yes|yes" "write:1|yes|yes" "write:3|yes|yes" "fsync:1|yes|yes"
  "fsync:4|yes|yes" "close:2|yes|yes" "close:4|yes|yes" "chmod:1|yes|" "chmod:4|yes|" "swap:1|yes|"
  "swap:2|yes|" "swap:4|yes|" "rename:1||yes" "rename:3||yes" "dirsync:1|yes|yes"
)
foreach(case IN LISTS late_faults)
  case_fields("${case}" fault with_older without)
  string(REPLACE ":" "_" name "${fault}")
  if(with_older)
    cli_case(render.failed_${name}_keeps_older_files 1 "${two_outputs}" "${older_names}" ""
      "cannot write .*injected fault" SETUP "${older_outputs}" ENVIRONMENT "OSTREL_HOST_FAULT=${fault}")
  endif()
  if(without)
    cli_case(render.failed_${name}_leaves_no_new_file 1 "${two_outputs}" "" "" "cannot write .*injected fault"
      ENVIRONMENT "OSTREL_HOST_FAULT=${fault}")
  endif()
endforeach()
# An interrupt that comes while the outputs go into place ends the run as
# interrupted, and a run that ends so replaces nothing.
foreach(nth IN ITEMS 1 2 4)
  cli_case(render.interrupted_while_putting_in_place_${nth} "${interrupted}" "${two_outputs}" "${older_names}" "" ""
    SETUP "${older_outputs}" ENVIRONMENT "OSTREL_HOST_FAULT=interrupt:${nth}")
endforeach()
cli_case(render.interrupted_while_putting_new_files_in_place "${interrupted}" "${two_outputs}" "" "" ""
  ENVIRONMENT "OSTREL_HOST_FAULT=interrupt:3")

# Gamma 1 keeps the chart's negative swatches; 2.2 makes them NaN. A render
# that differs from its reference writes nothing.
cli_case(render.nan_against_a_number 1 "render^${plugin}^--size^8x8^--output^b.pfm^--reference^a.pfm"
  "a.pfm^a-sheet.png^a-curve.svg"
  "differs from a\\.pfm: [0-9]+ of 192 values more than 1 ULP apart, [1-9][0-9]* of them NaN against a number"
  "no file was written" SETUP "run:render,${plugin},--size,8x8,--gamma,1,--output,a.pfm")
cli_case(render.differs_and_keeps_older_files 1 "render^${plugin}^--size^8x8^--output^b.png^--output^c.pfm^--reference^a.pfm"
  "a.pfm^a-sheet.png^a-curve.svg^b.png^c.pfm^b-sheet.png^b-curve.svg" "differs from a\\.pfm" "no file was written"
  SETUP "run:render,${plugin},--size,8x8,--gamma,1,--output,a.pfm^file:b.png=old b^file:c.pfm=old c^file:b-sheet.png=old sheet^file:b-curve.svg=old curve")
if(NOT WIN32)
  # A file over the size limit is an ordinary write error, not a signal.
  cli_case(render.over_the_file_size_limit 1 "render^${plugin}^--size^256x256^--output^big.pfm" "big.pfm" ""
    "cannot write big\\.pfm: File too large" SETUP "file:big.pfm=old" LIMITS "--file-limit^65536")
endif()

# Windows will not let a read-only file be replaced: refused before the
# render. Linux renames over it.
if(WIN32)
  cli_case(render.output_is_read_only 1 "render^${plugin}^--size^8x8^--output^a.pfm" "a.pfm" "" "a\\.pfm is read-only"
    SETUP "readonly:a.pfm=old")
else()
  cli_case(render.output_is_read_only 0 "render^${plugin}^--size^8x8^--output^a.pfm" "a.pfm^a-sheet.png^a-curve.svg"
    "writes a\\.pfm" "" SETUP "readonly:a.pfm=old" REPLACED "a.pfm")
endif()

# --- Names: long ones, ones outside the code page, device names -------------
# A name of 245 bytes, so that the sheet's (ten more) still fits in 255.
string(REPEAT "n" 241 long_stem)
cli_case(render.long_output_name 0 "render^${plugin}^--size^8x8^--output^${long_stem}.pfm"
  "${long_stem}.pfm^${long_stem}-sheet.png^${long_stem}-curve.svg" "writes ${long_stem}\\.pfm" "")
# Nine bytes more, and the sheet's name would not fit: found before the render.
string(REPEAT "n" 250 longer_stem)
cli_case(render.sheet_name_too_long 1 "render^${plugin}^--size^8x8^--output^${longer_stem}.pfm" "" "NOTHING"
  "cannot write ${longer_stem}-sheet\\.png: ")
cli_case(render.output_name_outside_the_code_page 0 "render^${plugin}^--size^8x8^--output^日本.pfm"
  "日本.pfm^日本-sheet.png^日本-curve.svg" "writes 日本\\.pfm" "" ENVIRONMENT "LC_ALL=C.UTF-8")
if(WIN32)
  cli_case(render.output_named_as_a_device 1 "render^${plugin}^--size^8x8^--output^con.png" "" ""
    "con\\.png is a Windows device name, not a file")
endif()
