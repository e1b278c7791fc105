# From a shortcut press to the overlay shown with a selection captured, on the fake desktop.
if(TARGET tolvane_hotkey AND TARGET tolvane_platform_fake)
  add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
  target_link_libraries(capture_bench PRIVATE tolvane_hotkey tolvane_platform_fake
                                              benchmark::benchmark benchmark::benchmark_main)
endif()
