# Asset lookup plus decompression of the page's document.
if(TARGET tolvane_config)
  add_executable(assets_bench ${CMAKE_CURRENT_LIST_DIR}/assets_bench.cpp)
  target_link_libraries(assets_bench PRIVATE tolvane_config benchmark::benchmark
                                             benchmark::benchmark_main)
endif()
