# Embeds ui_page.html into the program as the byte array behind uiPageText().
# Included from the project: adds a build step that regenerates the source whenever the page
# changes. Run with -P (INPUT, OUTPUT set): writes that source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ui_page.html by ui_page.cmake; do not edit.\n"
    "#include \"service/ui_template.h\"\n\n"
    "namespace vantrel {\n"
    "namespace {\n"
    "// One extra zero so that an empty page still makes a valid array.\n"
    "constexpr unsigned char page[] = {\n${bytes}0};\n"
    "}  // namespace\n\n"
    "std::string_view uiPageText() {\n"
    "  return {reinterpret_cast<const char*>(page), ${size}};\n"
    "}\n\n"
    "}  // namespace vantrel\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(VANTREL_UI_PAGE "${CMAKE_CURRENT_LIST_DIR}/ui_page.html")
set(VANTREL_UI_PAGE_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/ui_page_resource.cpp")
add_custom_command(
  OUTPUT "${VANTREL_UI_PAGE_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" -DINPUT=${VANTREL_UI_PAGE} -DOUTPUT=${VANTREL_UI_PAGE_SOURCE}
          -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${VANTREL_UI_PAGE}" "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Embedding ui_page.html"
  VERBATIM)
target_sources(vantrel_service PRIVATE "${VANTREL_UI_PAGE_SOURCE}")
