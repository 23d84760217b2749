# PFFFT as the static library target `pffft`, built with the library's own
# defaults (its SIMD path is chosen by the compiler's target, never -march=native).
if(TARNWICK_PFFFT STREQUAL "installed")
  find_path(PFFFT_INCLUDE_DIR pffft.h PATH_SUFFIXES pffft REQUIRED)
  find_library(PFFFT_LIBRARY NAMES pffft REQUIRED)
  add_library(pffft UNKNOWN IMPORTED GLOBAL)
  set_target_properties(pffft PROPERTIES
    IMPORTED_LOCATION "${PFFFT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${PFFFT_INCLUDE_DIR}")
  return()
endif()

if(TARNWICK_PFFFT STREQUAL "source")
  set(pffft_dir "${TARNWICK_PFFFT_SOURCE_DIR}")
elseif(TARNWICK_PFFFT STREQUAL "npm")
  set(pffft_dir "${PROJECT_SOURCE_DIR}/node_modules/@echogarden/pffft-wasm/src")
else()
  message(FATAL_ERROR "TARNWICK_PFFFT must be npm, source or installed")
endif()

if(NOT EXISTS "${pffft_dir}/pffft.c" OR NOT EXISTS "${pffft_dir}/pffft.h")
  message(FATAL_ERROR "PFFFT sources not found in '${pffft_dir}'. Run scripts/setup "
                      "(or point TARNWICK_PFFFT_SOURCE_DIR at a folder with pffft.c and pffft.h).")
endif()

# The library is built from a patched copy in the build tree (the source
# folder is never touched): cmake/pffft-checked-allocations.patch makes
# pffft_new_setup return null when an allocation fails instead of writing
# through it. Configure runs again when the source or the patch changes.
set(pffft_patch "${PROJECT_SOURCE_DIR}/cmake/pffft-checked-allocations.patch")
set(pffft_patched "${CMAKE_CURRENT_BINARY_DIR}/pffft-patched/pffft.c")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pffft_dir}/pffft.c" "${pffft_patch}")
find_program(TARNWICK_PATCH_PROGRAM patch REQUIRED)
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/pffft-patched")
execute_process(
  COMMAND "${TARNWICK_PATCH_PROGRAM}" --quiet --force --output=${pffft_patched}.new
          "${pffft_dir}/pffft.c" "${pffft_patch}"
  RESULT_VARIABLE pffft_patch_result OUTPUT_VARIABLE pffft_patch_output ERROR_VARIABLE pffft_patch_output)
if(NOT pffft_patch_result EQUAL 0)
  message(FATAL_ERROR "cmake/pffft-checked-allocations.patch does not apply to "
                      "${pffft_dir}/pffft.c:\n${pffft_patch_output}")
endif()
# Rewritten only when it changed, so that a re-configure rebuilds nothing.
configure_file("${pffft_patched}.new" "${pffft_patched}" COPYONLY)

add_library(pffft STATIC "${pffft_patched}")
target_include_directories(pffft SYSTEM PUBLIC "${pffft_dir}")
set_target_properties(pffft PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON
                                       C_VISIBILITY_PRESET hidden)
target_link_libraries(pffft PRIVATE m)
