# Run by the `release` target (cmake -P): the built bundle with a stripped
# binary, beside the licences, packed as NAME.tar.gz with one top folder NAME.
#
#   -DBUNDLE=... -DLICENSE=... -DSTRIP=... -DOUTPUT_DIR=... -DNAME=tarnwick-0.4.0-x86_64
foreach(var BUNDLE LICENSE STRIP OUTPUT_DIR NAME)
  if(NOT ${var})
    message(FATAL_ERROR "ReleaseTarball.cmake: ${var} not given")
  endif()
endforeach()

set(stage "${OUTPUT_DIR}/release-stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${NAME}")
file(COPY "${BUNDLE}" DESTINATION "${stage}/${NAME}" USE_SOURCE_PERMISSIONS)
get_filename_component(bundle_name "${BUNDLE}" NAME)
# The licences at the top as well, where a packager looks first.
file(COPY "${LICENSE}" "${BUNDLE}/LICENSE-PFFFT.txt" DESTINATION "${stage}/${NAME}")

# Symbols and debug information out; the dynamic symbol lv2_descriptor stays.
file(GLOB objects "${stage}/${NAME}/${bundle_name}/*.so")
foreach(object ${objects})
  execute_process(COMMAND "${STRIP}" --strip-all "${object}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${object}")
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE "${stage}" "${stage}/${NAME}/*")
list(SORT files)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${OUTPUT_DIR}/${NAME}.tar.gz" --format=gnutar
                        ${files}
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT_DIR}/${NAME}.tar.gz")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "release tarball: ${OUTPUT_DIR}/${NAME}.tar.gz")
