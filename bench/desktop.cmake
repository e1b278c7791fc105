# The page-core bridge: a trivial synchronous command, page message in, answer script out.
if(TARGET tolvane_desktop AND TARGET tolvane_platform_fake)
  add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
  target_link_libraries(bridge_bench PRIVATE tolvane_desktop tolvane_platform_fake
                                             benchmark::benchmark benchmark::benchmark_main)
endif()
