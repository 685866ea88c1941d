# Writes the front end's hotkey key list (keyNames.json) into a C++ source as one string, so
# the native shortcut parser reads exactly the names the recorder writes.
# Usage: cmake -DINPUT=<keyNames.json> -DOUTPUT=<file.cpp> -P embed_key_names.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")json\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )json\"")
endif()
set(text "// Generated at build time from frontend/src/hotkey/keyNames.json; do not edit.\n")
string(APPEND text "namespace murmo::platform::global_shortcuts {\n")
string(APPEND text "extern const char kKeyNamesJson[];\n")
string(APPEND text "const char kKeyNamesJson[] = R\"json(${content})json\";\n")
string(APPEND text "}  // namespace murmo::platform::global_shortcuts\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
# Only a changed list touches the output, so an unchanged one rebuilds nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
