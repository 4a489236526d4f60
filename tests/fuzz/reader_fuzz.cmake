# What every run of a file reader's fuzzer shares, in a tree (tests/CMakeLists.txt)
# and across trees (tests/cross): how long a bounded run lasts, and the
# limits that turn a blow-up into a finding (inputs as large as a plug-in,
# allocations no reader of one should need).
set(OSTREL_FUZZ_SECONDS 30 CACHE STRING "How long make check runs each fuzzer")
set(reader_fuzz_limits -max_len=65536 -rss_limit_mb=1024 -malloc_limit_mb=512)

# The PE reader's planted faults (fixtures/readers/faulty_pe_reader.cpp, the
# row's place from 1 being its FAULTY_PE_READER): name | what the oracle says.
set(planted_pe_faults "dll_flag_the_wrong_way_round|the DLL flag is not the COFF header's"
  "time_stamp_that_changes|a second reading of the same bytes gave other facts")
list(LENGTH planted_pe_faults planted_pe_fault_count)

# The name and the oracle's words of planted fault `kind` (from 1).
function(planted_pe_fault kind name_variable finding_variable)
  math(EXPR index "${kind} - 1")
  list(GET planted_pe_faults ${index} fault)
  string(REPLACE "|" ";" fault "${fault}")
  list(GET fault 0 name)
  list(GET fault 1 finding)
  set(${name_variable} "${name}" PARENT_SCOPE)
  set(${finding_variable} "${finding}" PARENT_SCOPE)
endfunction()
