add_executable(bench_swarm ${CMAKE_CURRENT_LIST_DIR}/bench_swarm.cpp)
target_link_libraries(bench_swarm PRIVATE glimvex::simulation benchmark::benchmark)
