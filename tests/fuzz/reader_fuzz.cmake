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
