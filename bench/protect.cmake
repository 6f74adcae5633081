# A protected key file opened at the default settings (Argon2id, 64 MiB,
# three passes): wall time and peak memory, each run in a process of its
# own.
add_executable(protect_bench ${CMAKE_CURRENT_SOURCE_DIR}/protect_bench.cpp)
target_link_libraries(protect_bench PRIVATE parvelin_job)
