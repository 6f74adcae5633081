# The job engine in pieces, as the front ends drive it, beside one SHA-256
# pass.
add_executable(job_bench ${CMAKE_CURRENT_SOURCE_DIR}/job_bench.cpp)
target_link_libraries(job_bench PRIVATE parvelin_job benchmark::benchmark)
