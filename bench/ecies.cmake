# The envelope's throughput, beside the SHA-256 pass that bounds it.
add_executable(ecies_bench ${CMAKE_CURRENT_SOURCE_DIR}/ecies_bench.cpp)
target_link_libraries(ecies_bench PRIVATE parvelin_ecies benchmark::benchmark)
