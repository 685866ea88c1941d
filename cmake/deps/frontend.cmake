# The web front end, built by Vite into one page, one stylesheet and module scripts split by
# view, so that each window loads only the code of the view it shows.
# Consumers embed the files of MURMO_FRONTEND_DIST_DIR and depend on murmo_frontend_dist. A file that needs them before
# this one is included in order may include it itself.
include_guard(GLOBAL)

set(MURMO_FRONTEND_SOURCE_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(MURMO_FRONTEND_DIST_DIR ${CMAKE_BINARY_DIR}/frontend-dist)

find_program(MURMO_NPX npx REQUIRED)

file(GLOB_RECURSE MURMO_FRONTEND_INPUTS CONFIGURE_DEPENDS
  ${MURMO_FRONTEND_SOURCE_DIR}/src/*)
list(APPEND MURMO_FRONTEND_INPUTS
  ${MURMO_FRONTEND_SOURCE_DIR}/index.html
  ${MURMO_FRONTEND_SOURCE_DIR}/package.json
  ${MURMO_FRONTEND_SOURCE_DIR}/package-lock.json
  ${MURMO_FRONTEND_SOURCE_DIR}/vite.config.ts
  ${MURMO_FRONTEND_SOURCE_DIR}/tsconfig.json)

# The stamp marks a finished build: the hashed file names change with their content, so
# the page is the one fixed output.
set(MURMO_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
add_custom_command(
  OUTPUT ${MURMO_FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env ROOT=${CMAKE_SOURCE_DIR} bash ${CMAKE_SOURCE_DIR}/scripts/deps/frontend.sh
  COMMAND ${MURMO_NPX} --no-install vite build --logLevel warn --outDir ${MURMO_FRONTEND_DIST_DIR} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${MURMO_FRONTEND_STAMP}
  WORKING_DIRECTORY ${MURMO_FRONTEND_SOURCE_DIR}
  DEPENDS ${MURMO_FRONTEND_INPUTS}
  BYPRODUCTS ${MURMO_FRONTEND_DIST_DIR}/index.html
  COMMENT "Building the web front end into ${MURMO_FRONTEND_DIST_DIR}"
  VERBATIM)
add_custom_target(murmo_frontend_dist ALL DEPENDS ${MURMO_FRONTEND_STAMP})
