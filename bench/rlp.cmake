# The RLP codec's benchmarks: encode and decode the payload record against
# memcpy of the same size.
add_executable(rlp_bench ${CMAKE_CURRENT_LIST_DIR}/rlp_bench.cpp)
target_link_libraries(rlp_bench PRIVATE parvelin_payload benchmark::benchmark)
