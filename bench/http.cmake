# The page's HTTP client: first body chunk and streamed throughput through the bridge,
# against curl alone on the same loopback server.
if(TARGET tolvane_http AND TARGET tolvane_platform_fake)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  add_executable(http_bench ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
  target_link_libraries(http_bench PRIVATE tolvane_http tolvane_platform_fake PkgConfig::CURL
                                           PkgConfig::SODIUM benchmark::benchmark)
endif()
