# PFFFT's licence asks for its copyright notice with every binary copy: the
# notice is taken from the head of the pffft.c that is built into the plugin
# and written into the bundle as LICENSE-PFFFT.txt. With an installed PFFFT,
# TARNWICK_PFFFT_NOTICE names a file holding the notice (its pffft.c, or a
# text file) instead.
# cmake/Pffft.cmake leaves the folder of the sources it builds in pffft_dir;
# an installed PFFFT leaves none.
if(pffft_dir)
  set(notice_default "${pffft_dir}/pffft.c")
else()
  set(notice_default "")
endif()
set(TARNWICK_PFFFT_NOTICE "${notice_default}" CACHE FILEPATH
    "File whose leading comment (or whole text) is PFFFT's copyright notice")
if(TARNWICK_PFFFT_NOTICE STREQUAL "" OR NOT EXISTS "${TARNWICK_PFFFT_NOTICE}")
  message(WARNING "No PFFFT notice for the bundle: set TARNWICK_PFFFT_NOTICE")
  return()
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARNWICK_PFFFT_NOTICE}")
file(READ "${TARNWICK_PFFFT_NOTICE}" notice LIMIT 16384)
if(notice MATCHES "^/\\*")
  # The leading C comment, without its delimiters and the three-space indent.
  string(FIND "${notice}" "*/" end)
  string(SUBSTRING "${notice}" 2 ${end} notice)
  string(REGEX REPLACE "\\*/$" "" notice "${notice}")
  string(REGEX REPLACE "\n   " "\n" notice "${notice}")
  string(REGEX REPLACE "[ \t]+\n" "\n" notice "${notice}")
  string(STRIP "${notice}" notice)
endif()
if(NOT notice MATCHES "Copyright")
  message(FATAL_ERROR "${TARNWICK_PFFFT_NOTICE} does not start with a copyright notice")
endif()
set(TARNWICK_PFFFT_NOTICE_TEXT "${notice}")
configure_file("${PROJECT_SOURCE_DIR}/bundle/LICENSE-PFFFT.txt.in"
               "${TARNWICK_BUNDLE_DIR}/LICENSE-PFFFT.txt" @ONLY)
