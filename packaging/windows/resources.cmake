# Windows resources of the programs: version information, icon and application manifest.
# The icon is drawn once as SVG and converted at build time (rsvg-convert, then icotool).
enable_language(RC)
find_program(VANTREL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(VANTREL_ICOTOOL icotool REQUIRED)

set(resources "${CMAKE_BINARY_DIR}/resources")
set(VANTREL_ICON_SVG "${CMAKE_SOURCE_DIR}/packaging/icon/vantrel.svg")
set(VANTREL_ICON "${resources}/vantrel.ico")
set(icon_pngs)
set(icon_commands)
foreach(size 16 24 32 48 64)
  list(APPEND icon_pngs "${resources}/icon-${size}.png")
  list(APPEND icon_commands COMMAND "${VANTREL_RSVG_CONVERT}" -w ${size} -h ${size}
       -o "${resources}/icon-${size}.png" "${VANTREL_ICON_SVG}")
endforeach()
# The large size is stored as PNG, which every Windows from Vista on reads.
add_custom_command(OUTPUT "${VANTREL_ICON}"
  ${icon_commands}
  COMMAND "${VANTREL_RSVG_CONVERT}" -w 256 -h 256 -o "${resources}/icon-256.png" "${VANTREL_ICON_SVG}"
  COMMAND "${VANTREL_ICOTOOL}" -c -o "${VANTREL_ICON}" ${icon_pngs} -r "${resources}/icon-256.png"
  DEPENDS "${VANTREL_ICON_SVG}"
  COMMENT "Drawing the icon"
  VERBATIM)
add_custom_target(vantrel_icon DEPENDS "${VANTREL_ICON}")

set(VANTREL_MANIFEST "${resources}/vantrel.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/vantrel.manifest" "${VANTREL_MANIFEST}" @ONLY)

# vantrel_windows_resources(TARGET DESCRIPTION): the resources of one program, its file
# description shown in Explorer's properties.
function(vantrel_windows_resources target description)
  set(RC_NAME "${target}")
  set(RC_FILE_NAME "${target}.exe")
  set(RC_DESCRIPTION "${description}")
  set(RC_ICON "${VANTREL_ICON}")
  set(RC_MANIFEST "${VANTREL_MANIFEST}")
  set(rc "${resources}/${target}.rc")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${VANTREL_ICON};${VANTREL_MANIFEST}")
  add_dependencies(${target} vantrel_icon)
endfunction()
