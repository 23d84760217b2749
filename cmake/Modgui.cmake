# The pedal for web-based hosts: modgui.ttl beside the plugin description and
# the resources folder bundle/modgui/ copied into the bundle as modgui/.
# screenshot.png and thumbnail.png there are renders of the pedal itself,
# refreshed by scripts/render_modgui and checked against a fresh render by
# the browser test.
configure_file(bundle/modgui.ttl.in "${TARNWICK_BUNDLE_DIR}/modgui.ttl" @ONLY)
file(GLOB tarnwick_modgui_resources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/bundle/modgui/*")
set(tarnwick_modgui_names "")
foreach(resource ${tarnwick_modgui_resources})
  get_filename_component(name "${resource}" NAME)
  list(APPEND tarnwick_modgui_names "${name}")
  configure_file("${resource}" "${TARNWICK_BUNDLE_DIR}/modgui/${name}" COPYONLY)
endforeach()
# A resource renamed or removed in bundle/modgui/ leaves the bundle too, so
# that install copies, and the pictures' digest covers, only what is there.
file(GLOB tarnwick_modgui_built "${TARNWICK_BUNDLE_DIR}/modgui/*")
foreach(built ${tarnwick_modgui_built})
  get_filename_component(name "${built}" NAME)
  if(NOT name IN_LIST tarnwick_modgui_names)
    file(REMOVE_RECURSE "${built}")
  endif()
endforeach()
