# Plug-ins that do something to the process they run in (the fixtures of
# tests/fixtures/plugins/process_fault_plugin.cpp): print, change the locale
# or the floating-point state, install an interrupt handler, leave a thread
# running, abort, exit, hang, crash or overflow the stack. The plug-in runs in
# a process of its own, so each command says what happened and which call
# was running, exits 1 where it must, keeps its standard output for its own
# report (valid JSON with --json) and every older file of its outputs, and
# leaves no temporary file. Included by CMakeLists.txt after render_tests.cmake,
# whose older outputs these cases set up.
foreach(fault IN ITEMS prints_at_load prints_while_evaluating prints_at_unload sets_a_comma_locale
                       sets_rounding_and_flush sets_an_interrupt_handler leaves_a_thread aborts_at_load
                       exits_while_evaluating hangs_while_evaluating crashes_while_evaluating crashes_in_save
                       crashes_in_load overflows_the_stack)
  set(${fault} $<TARGET_FILE:process_fault_${fault}>)
endforeach()

# What a crash is called, and what ends a thread whose stack overflows.
if(WIN32)
  set(segfault "exception 0xC0000005 \\(access violation\\)")
  set(overflow "exception 0xC00000FD \\(stack overflow\\)")
  set(abort_at "SIGABRT \\(aborted\\) at [^ ]+, called from process_fault_aborts_at_load\\.p\\+0x")
  set(locale_after "German[A-Za-z_.0-9]*")
else()
  set(segfault "SIGSEGV \\(segmentation fault\\)")
  set(overflow "SIGSEGV \\(segmentation fault\\), the stack used up")
  set(abort_at "SIGABRT \\(aborted\\) at libc[^ ]*, called from process_fault_aborts_at_load\\.p\\+0x")
  set(locale_after "[deDCE_]+\\.UTF-8")
endif()
# The place may be a function the plug-in called (the thread-local depth's
# look-up), called from the plug-in.
set(overflow_report "crashed in evaluate of pixel \\(0, 0\\): ${overflow} at .*process_fault_overflows_the_stack\\.p\\+0x")
if(OSTREL_SANITIZE MATCHES thread)
  # A fault in ThreadSanitizer's own code, as the stack runs out, may leave
  # its locks taken and the process stopped: the time limit ends it then.
  set(overflow_report "in evaluate of pixel \\(0, 0\\)")
endif()
set(thread_left "the threads running: [0-9]+ -> [0-9]+, 1 of them started by the plug-in and still running once it was unloaded")
set(render_two "--size^8x8^--output^a.pfm^--output^b.png")
set(brief_bench "--samples^1000^--repetitions^1")
set(inspected "the one sample inspect evaluates")
# The comma locale that tests/fixtures makes, where glibc finds it.
set(comma_locale_environment "LOCPATH=${made_fixtures}/locales")

# name | exit status | arguments, separated by "^" | patterns of standard
# output, separated by "^" | the pattern of standard error | JSON: standard
# output must be JSON, OLDER: the render's older outputs are set up and must
# be kept, else nothing
set(isolation_cases
  # What the plug-in prints goes to standard error, each line marked, its
  # control characters escaped; inspect names it as a finding.
  "prints_at_load.inspect|1|inspect^--json^${prints_at_load}|\"what\": \"output\",\n +\"before\": \"none\",\n +\"after\": \"3 lines, [0-9]+ bytes\"|plug-in: fixture loaded, \\\\x1B.2Jscreen cleared\r?\nplug-in: {\"forged\": true}\r?\nplug-in: fixture: a warning on stderr\n.*the plug-in printed 3 lines|JSON"
  "prints_at_load.bench|0|bench^--json^${prints_at_load}^${brief_bench}|\"perSample\"^\"what\": \"output\"|plug-in: fixture loaded|JSON"
  "prints_at_load.accuracy|0|accuracy^--json^${prints_at_load}|\"maxUlp\"|plug-in: fixture loaded|JSON"
  "prints_at_load.render|0|render^${prints_at_load}^--size^8x8^--output^a.pfm|rendered the test chart|plug-in: fixture loaded|"
  "prints_while_evaluating.inspect|1|inspect^--json^${prints_while_evaluating}|\"after\": \"1 line, [0-9]+ bytes\"|plug-in: evaluating a sample|JSON"
  "prints_while_evaluating.accuracy|0|accuracy^--json^${prints_while_evaluating}|\"maxUlp\"|(plug-in: evaluating a sample\r?\n)+plug-in: \\.\\.\\. [0-9]+ more lines not shown|JSON"
  "prints_while_evaluating.bench|0|bench^--json^${prints_while_evaluating}^${brief_bench}|\"scaling\"|plug-in: \\.\\.\\. [0-9]+ more lines not shown|JSON"
  "prints_at_unload.inspect|1|inspect^--json^${prints_at_unload}|\"what\": \"output\"|plug-in: fixture unloaded|JSON"
  "prints_at_unload.accuracy|0|accuracy^--json^${prints_at_unload}|\"maxUlp\"|plug-in: fixture unloaded|JSON"
  # The locale and the floating-point state: a host's renderer would
  # inherit them, so the render, bench and accuracy fail.
  "sets_a_comma_locale.inspect|1|inspect^${sets_a_comma_locale}|when: load and activation, what: the locale, before: C, after: ${locale_after}|the plug-in changed the locale: C -> ${locale_after}|"
  "sets_a_comma_locale.render|1|render^${sets_a_comma_locale}^${render_two}||would inherit from it: the locale: C -> ${locale_after} \\(during load and activation\\)|OLDER"
  "sets_a_comma_locale.accuracy|1|accuracy^--json^${sets_a_comma_locale}|\"error\": \".*the locale: C -> |the locale: C -> |JSON"
  "sets_a_comma_locale.bench|1|bench^--json^${sets_a_comma_locale}^${brief_bench}|\"findings\"|the locale: C -> |JSON"
  "sets_rounding_and_flush.inspect|1|inspect^${sets_rounding_and_flush}|what: the SSE rounding, before: to nearest, after: upward^what: flush-to-zero, before: off, after: on^what: denormals-are-zero, before: off, after: on|the SSE rounding: to nearest -> upward|"
  "sets_rounding_and_flush.render|1|render^${sets_rounding_and_flush}^${render_two}||flush-to-zero: off -> on \\(during load and activation\\). denormals-are-zero: off -> on|OLDER"
  "sets_rounding_and_flush.accuracy|1|accuracy^--json^${sets_rounding_and_flush}|\"error\"|the SSE rounding: to nearest -> upward|JSON"
  "sets_rounding_and_flush.bench|1|bench^--json^${sets_rounding_and_flush}^${brief_bench}|\"error\"|flush-to-zero: off -> on|JSON"
  # A handler of the plug-in's own is its process's, not ostrel-host's.
  "sets_an_interrupt_handler.inspect|1|inspect^--json^${sets_an_interrupt_handler}|\"what\": \"the handler of SIGINT\",\n +\"before\": \"default\",\n +\"after\": \"a handler at process_fault_sets_an_interrupt_handler\\.p\\+0x|the handler of SIGINT: default -> a handler|JSON"
  "sets_an_interrupt_handler.render|0|render^${sets_an_interrupt_handler}^--size^8x8^--output^a.pfm|writes a\\.pfm|the plug-in changed the handler of SIGINT|"
  # Ends and hangs: exit 1, the call that was running, the place.
  "aborts_at_load.inspect|1|inspect^--json^${aborts_at_load}|\"error\": \".*the plug-in aborted in load of the plug-in file|the plug-in aborted in load of the plug-in file: ${abort_at}|JSON"
  "aborts_at_load.render|1|render^${aborts_at_load}^${render_two}||the plug-in aborted in load of the plug-in file|OLDER"
  "aborts_at_load.accuracy|1|accuracy^--json^${aborts_at_load}|\"error\"|aborted in load of the plug-in file|JSON"
  "exits_while_evaluating.inspect|1|inspect^--json^${exits_while_evaluating}|\"module\"^\"panel\"|the plug-in ended its process .it called exit. in evaluate of ${inspected}, from process_fault_exits_while_evaluating\\.p\\+0x|JSON"
  "exits_while_evaluating.render|1|render^${exits_while_evaluating}^${render_two}||the plug-in ended its process .it called exit. in evaluate of pixel \\([0-7], [0-7]\\)|OLDER"
  "exits_while_evaluating.accuracy|1|accuracy^--json^${exits_while_evaluating}|\"error\"|in evaluate of sample 0 of the accuracy corpus|JSON"
  "hangs_while_evaluating.render|1|render^${hangs_while_evaluating}^${render_two}^--timeout^2||did not finish within 2 s .--timeout.. it was still in evaluate of pixel|OLDER"
  "hangs_while_evaluating.inspect|1|inspect^--json^--timeout^2^${hangs_while_evaluating}|\"error\": \".*did not finish within 2 s|in evaluate of ${inspected}|JSON"
  "hangs_while_evaluating.bench|1|bench^--json^--timeout^2^${hangs_while_evaluating}^${brief_bench}|\"error\"|did not finish within 2 s .--timeout.. it was still in evaluate .a timed loop of samples.|JSON"
  "crashes_while_evaluating.render|1|render^${crashes_while_evaluating}^${render_two}||the plug-in crashed in evaluate of pixel \\([0-7], [0-7]\\): ${segfault} at process_fault_crashes_while_evaluating\\.p\\+0x[0-9a-f]+. .*evaluateNode at [^ ]*process_fault_plugin\\.cpp:[0-9]+ \\(symbols: |OLDER"
  "crashes_while_evaluating.inspect|1|inspect^--json^${crashes_while_evaluating}|\"panel\"|crashed in evaluate of ${inspected}: ${segfault}|JSON"
  "crashes_while_evaluating.bench|1|bench^--json^${crashes_while_evaluating}^${brief_bench}|\"error\"|crashed in evaluate .a timed loop of samples.: ${segfault}|JSON"
  "crashes_while_evaluating.without_symbols|1|render^${crashes_while_evaluating}^${render_two}^--symbols^no-such-file||the plug-in crashed in evaluate of pixel \\([0-7], [0-7]\\): ${segfault} at process_fault_crashes_while_evaluating\\.p\\+0x[0-9a-f]+\n|OLDER"
  "overflows_the_stack.render|1|render^${overflows_the_stack}^${render_two}^--threads^1^--timeout^20||${overflow_report}|OLDER"
  "overflows_the_stack.inspect|1|inspect^--json^${overflows_the_stack}|\"error\"|in evaluate of ${inspected}|JSON"
  # With --in-process the plug-in shares ostrel-host's process, as under a
  # debugger: its exit still fails the run, and no output is open while its
  # code runs, so that none is left when it ends the process.
  "in_process.exits|1|render^${exits_while_evaluating}^${render_two}^--in-process||the plug-in ended the process in the middle of the command|OLDER"
  "in_process.crashes|CRASH|render^${crashes_while_evaluating}^${render_two}^--in-process|||OLDER"
  "in_process.sets_rounding_and_flush|1|render^${sets_rounding_and_flush}^${render_two}^--in-process||flush-to-zero: off -> on|OLDER"
)
foreach(case IN LISTS isolation_cases)
  case_fields("${case}" name status arguments patterns error_pattern kind)
  set(extra ENVIRONMENT "${comma_locale_environment}^WINEDLLOVERRIDES=winedbg.exe,mscoree,mshtml=d")
  set(files "")
  if(kind STREQUAL "JSON")
    list(APPEND extra STDOUT_JSON)
  elseif(kind STREQUAL "OLDER")
    list(APPEND extra SETUP "${older_outputs}")
    set(files "${older_names}")
  endif()
  if(status EQUAL 0 AND arguments MATCHES "^render")
    set(files "a.pfm^a-sheet.png^a-curve.svg")
  endif()
  cli_case(isolation.${name} ${status} "${arguments}" "${files}" "${patterns}" "${error_pattern}" ${extra})
endforeach()

# A thread left running once the plug-in is unloaded runs code that is gone:
# found by the last look at the process, or crashing before it (it wakes
# every 200 ms); under ThreadSanitizer, which keeps the crash signals, the
# process is seen ended by the signal.
set(thread_left_or_crashed
  "(${thread_left}|(crashed in a thread of its own,|was ended by SIGSEGV .segmentation fault.) between calls .the last: unload of the plug-in file.)")
cli_case(isolation.leaves_a_thread.inspect 1 "inspect^${leaves_a_thread}" "" "" "${thread_left_or_crashed}")
cli_case(isolation.leaves_a_thread.render 1 "render^${leaves_a_thread}^${render_two}" "${older_names}" ""
  "${thread_left_or_crashed}" SETUP "${older_outputs}")

# Save and load: the scene file is kept when the plug-in crashes in either.
cli_case(isolation.crashes_in_save 1 "save^${crashes_in_save}^s.scene" "s.scene" ""
  "the plug-in crashed in save: ${segfault} at process_fault_crashes_in_save\\.p\\+0x[0-9a-f]+.*. s\\.scene was not written"
  SETUP "file:s.scene=old")
cli_case(isolation.crashes_in_load 1 "load^${crashes_in_load}^s.scene" "s.scene" ""
  "the plug-in crashed in load: ${segfault} at process_fault_crashes_in_load\\.p\\+0x"
  SETUP "${scene_from_the_plugin}")
cli_case(isolation.prints_at_unload.save 0 "save^${prints_at_unload}^s.scene" "s.scene" "saved: s\\.scene\n"
  "plug-in: fixture unloaded" SETUP "file:s.scene=old" REPLACED "s.scene")
# An interrupt is ostrel-host's to handle, whatever handler the plug-in set
# in its own process: the run ends as interrupted and replaces nothing.
cli_case(isolation.sets_an_interrupt_handler.interrupted "${interrupted}" "render^${sets_an_interrupt_handler}^${render_two}"
  "${older_names}" "" "" SETUP "${older_outputs}" ENVIRONMENT "OSTREL_HOST_FAULT=interrupt:1")
# The time limit's default and range.
cli_case(isolation.timeout_default 0 "render^--help" "" "--timeout SECONDS:1 to 604800=600\n" "")
cli_case(isolation.timeout_of_zero 2 "render^--timeout^0" "" "" "--timeout: '0' is out of range. allowed: 1 to 604800")
