# The names of the files a release delivers, in this one place. The scripts of
# tools/ and tests/ source it; CMake (cmake/file_names.cmake) and
# tools/bench_report.py read its NAME=value lines. So it holds nothing else:
# such lines and comments.

# The plug-in file of each build.
OSTREL_PLUGIN_WIN32=mirp5_ostrel_32.p
OSTREL_PLUGIN_WIN64=mirp5_ostrel_64.p
OSTREL_PLUGIN_NATIVE=mirp5_ostrel.so

# The zips of a release of VERSION: STEM-VERSION.zip, the release an artist
# installs from; STEM-VERSION-check.zip, the check kit; and
# STEM-VERSION-symbols.zip, the plug-ins' unstripped twins.
OSTREL_ZIP_STEM=mirp5_ostrel
OSTREL_KIT_ZIP_SUFFIX=-check
OSTREL_SYMBOLS_ZIP_SUFFIX=-symbols
