# Builds the page with Vite and turns ui/build into a generated C++ asset table.
set(TOLVANE_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui/build)
set(TOLVANE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)

if(TOLVANE_BUILD_PAGE)
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE TOLVANE_PAGE_SOURCES CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/ui/*.ts ${CMAKE_SOURCE_DIR}/ui/*.svelte ${CMAKE_SOURCE_DIR}/ui/*.json
       ${CMAKE_SOURCE_DIR}/ui/*.js ${CMAKE_SOURCE_DIR}/ui/*.html ${CMAKE_SOURCE_DIR}/ui/*.css
       ${CMAKE_SOURCE_DIR}/ui/static/*)
  list(FILTER TOLVANE_PAGE_SOURCES EXCLUDE REGEX "/ui/(node_modules|build|\\.svelte-kit|tests)/")
  list(FILTER TOLVANE_PAGE_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/page.stamp
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR}/ui ${NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page.stamp
    DEPENDS ${TOLVANE_PAGE_SOURCES}
    COMMENT "Building the page"
    VERBATIM)
  set(TOLVANE_PAGE_STAMP ${CMAKE_BINARY_DIR}/page.stamp)
else()
  # Without the page the table is generated from a small fixture page.
  set(TOLVANE_PAGE_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/page)
  file(GLOB_RECURSE TOLVANE_PAGE_STAMP CONFIGURE_DEPENDS ${TOLVANE_PAGE_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${TOLVANE_ASSETS_CPP}
  COMMAND tolvane-assetgen ${TOLVANE_PAGE_DIR} ${TOLVANE_ASSETS_CPP}
  DEPENDS tolvane-assetgen ${TOLVANE_PAGE_STAMP}
  COMMENT "Generating the embedded asset table"
  VERBATIM)
add_custom_target(page_assets DEPENDS ${TOLVANE_ASSETS_CPP})
