# ostrel-host render as a user runs it: its options, the files it is handed and
# the files it leaves. Each case runs in a folder of its own, and the folder
# must hold exactly the files listed afterwards: a refused render leaves none,
# temporary files included.
set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set(damaged_png ${fixtures}/reserved-deflate-block.png)
set(one_pixel ${fixtures}/one-pixel.pfm)
set(chart_files "ostrel-render.png^ostrel-render.pfm^ostrel-render-sheet.png^ostrel-render-curve.svg")

# name, expected exit status, arguments, files left, output patterns, error
# pattern; then optionally DIRS (folders made first) and SETUP (a render run
# first), each "^"-separated.
function(render_test name status arguments files patterns error_pattern)
  cmake_parse_arguments(PARSE_ARGV 6 case "" "DIRS;SETUP" "")
  add_test(NAME ${test_prefix}.cli.render.${name}
    COMMAND ${CMAKE_COMMAND} -DHOST=${host} -DEMULATOR=${emulator}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/render/${name} -DDIRS=${case_DIRS} -DSETUP=${case_SETUP}
      -DARGS=${arguments} -DEXIT=${status} -DFILES=${files} -DMATCH=${patterns}
      -DERROR_MATCH=${error_pattern}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/run_render.cmake)
  set_tests_properties(${test_prefix}.cli.render.${name} PROPERTIES LABELS ${OSTREL_TARGET} TIMEOUT 60)
endfunction()

# --- What succeeds -----------------------------------------------------------
render_test(help 0 "--help" ""
  "Usage: ostrel-host render^--gamma-image^sides of 8 to 16384 pixels, at most 16777216 pixels^1 to 256" "")
render_test(short_help 0 "-h" "" "Usage: ostrel-host render" "")
# The plug-in beside ostrel-host, every default.
render_test(chart 0 "" "${chart_files}"
  "rendered the test chart \\(512x256, gamma 2\\.2\\)^wrote ostrel-render-curve\\.svg" "")
render_test(outputs_and_the_files_beside_the_first 0
  "${plugin}^--size^8x16^--threads^03^--output^a.pfm^--output^b.png"
  "a.pfm^b.png^a-sheet.png^a-curve.svg" "\\(8x16, gamma 2\\.2\\)^on 3 threads" "")
render_test(gamma_image 0 "${plugin}^--input^${one_pixel}^--gamma-image^${one_pixel}^--output^g.pfm"
  "g.pfm^g-sheet.png^g-curve.svg" "\\(1x1, gamma from one-pixel\\.pfm\\)" "")
# Gamma 1 keeps the chart's negative swatches; 2.2 makes them NaN.
render_test(nan_against_a_number 1 "${plugin}^--size^8x8^--output^b.pfm^--reference^a.pfm"
  "a.pfm^a-sheet.png^a-curve.svg^b.pfm^b-sheet.png^b-curve.svg"
  "differs from a\\.pfm: [0-9]+ of 192 values more than 1 ULP apart, [1-9][0-9]* of them NaN against a number" ""
  SETUP "${plugin}^--size^8x8^--gamma^1^--output^a.pfm")

# --- Usage errors: found by the parser, before any file is touched ----------
render_test(threads_out_of_range 2 "${plugin}^--threads^257" "" "" "--threads: '257' is out of range; allowed: 1 to 256")
render_test(threads_not_whole 2 "${plugin}^--threads^10abc" "" "" "--threads: '10abc' is not a whole number")
render_test(threads_in_exponent_form 2 "${plugin}^--threads^1e5" "" "" "--threads: '1e5' is not a whole number")
render_test(too_many_pixels 2 "${plugin}^--size^4096x4097" "" ""
  "--size: '4096x4097' is not WxH with sides of 8 to 16384 pixels, at most 16777216 pixels")
render_test(side_too_short 2 "${plugin}^--size^7x4096" "" "" "--size: '7x4096' is not WxH with sides of 8")
render_test(gamma_not_a_number 2 "${plugin}^--gamma^abc" "" "" "--gamma: 'abc' is not a finite decimal number")
render_test(node_gamma_nan 2 "${plugin}^--node-gamma^nan" "" "" "--node-gamma: 'nan' is not a finite decimal number")
render_test(two_gamma_sources 2 "${plugin}^--gamma^1^--gamma-image^${one_pixel}" "" ""
  "--gamma excludes --gamma-image")
render_test(gamma_twice 2 "${plugin}^--gamma^1^--gamma^2" "" "" "--gamma: At Most 1 required but received 2")
render_test(size_with_input 2 "${plugin}^--input^${one_pixel}^--size^8x8" "" "" "--input excludes --size")
render_test(output_of_another_kind 2 "${plugin}^--output^result.txt" "" ""
  "--output: 'result.txt' does not end in \\.png or \\.pfm")
render_test(two_plugins 2 "${plugin}^${plugin}" "" "" "not expected")

# --- Outputs that would overwrite each other: refused before the render -----
render_test(one_output_twice 2 "${plugin}^--output^f.png^--output^./sub/../f.png" "sub" ""
  "--output f\\.png and --output \\./sub/\\.\\./f\\.png are one file" DIRS "sub")
render_test(output_named_as_the_sheet 2 "${plugin}^--output^f.png^--output^f-sheet.png" "" ""
  "--output f-sheet\\.png and the sheet f-sheet\\.png are one file")

# --- Files refused: exit 1, nothing written ---------------------------------
foreach(option IN ITEMS input gamma-image reference)
  render_test(damaged_png_as_${option} 1 "${plugin}^--${option}^${damaged_png}" "" ""
    "reserved-deflate-block\\.png: cannot decode the PNG")
  render_test(folder_as_${option} 1 "${plugin}^--${option}^folder" "folder" "" "folder is a directory, not a file"
    DIRS "folder")
endforeach()
render_test(reference_of_another_size 1 "${plugin}^--size^8x8^--reference^${one_pixel}" "" ""
  "the reference .*one-pixel\\.pfm is 1x1, the render will be 8x8")
render_test(gamma_image_of_another_size 1 "${plugin}^--size^8x8^--gamma-image^${one_pixel}" "" ""
  "the gamma image .*one-pixel\\.pfm is 1x1, the input 8x8")
render_test(output_in_a_missing_folder 1 "${plugin}^--output^a.png^--output^missing/b.pfm" "" ""
  "cannot write missing/b\\.pfm")
# The sheet's place is taken by a folder, found only when the sheet is renamed
# into place: the outputs already written are removed again.
render_test(sheet_cannot_be_written 1 "${plugin}^--size^8x8^--output^a.pfm^--output^b.png" "a-sheet.png" ""
  "cannot write a-sheet\\.png.*removed the files written before it" DIRS "a-sheet.png")
