# Opening the database: a new file (create, migrate, seed) and a current one.
if(TARGET tolvane_db)
  add_executable(db_bench ${CMAKE_CURRENT_LIST_DIR}/db_bench.cpp)
  target_link_libraries(db_bench PRIVATE tolvane_db benchmark::benchmark benchmark::benchmark_main)
endif()
