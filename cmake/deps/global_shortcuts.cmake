# Global shortcuts: the key names the front end's hotkey recorder writes are the ones the
# native parser accepts, embedded from frontend/src/hotkey/keyNames.json at build time. The
# X11 facility itself uses Xlib (linked by shell.cmake).
set(MURMO_KEY_NAMES_JSON ${CMAKE_SOURCE_DIR}/frontend/src/hotkey/keyNames.json)
set(MURMO_KEY_NAMES_SOURCE ${CMAKE_BINARY_DIR}/generated/key_names_json.cpp)
add_custom_command(
  OUTPUT ${MURMO_KEY_NAMES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${MURMO_KEY_NAMES_JSON} -DOUTPUT=${MURMO_KEY_NAMES_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_key_names.cmake
  DEPENDS ${MURMO_KEY_NAMES_JSON} ${CMAKE_SOURCE_DIR}/cmake/embed_key_names.cmake
  COMMENT "Embedding the hotkey key names"
  VERBATIM)
target_sources(murmo_core PRIVATE ${MURMO_KEY_NAMES_SOURCE})
