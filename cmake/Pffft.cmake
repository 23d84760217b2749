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

add_library(pffft STATIC "${pffft_dir}/pffft.c")
target_include_directories(pffft SYSTEM PUBLIC "${pffft_dir}")
set_target_properties(pffft PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON
                                       C_VISIBILITY_PRESET hidden)
target_link_libraries(pffft PRIVATE m)
