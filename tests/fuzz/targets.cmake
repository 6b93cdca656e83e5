# The fuzz targets and the libraries they link, shared by the libFuzzer
# build (tests/fuzz/CMakeLists.txt) and the replay programs of the test
# build (tests/fuzz/replay.cmake).
set(FUZZ_LIBS tarn kavo_util kavo_settings_freebsd)
foreach(lib anvil_core knit_core knit_scanner tools_core)
  if(TARGET ${lib})
    list(PREPEND FUZZ_LIBS ${lib})
  endif()
endforeach()
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz-*.cc)
# The limits of the fuzzing runs, which the replays hold too: memory in MB,
# and the seconds one input may take. libFuzzer counts wall time and the
# replay CPU time (its own and that of the child processes an input runs
# in), so an input of tests/fuzz/regressions is held to CPU time: one kept
# as a timeout of a busy machine's wall clock that takes less CPU time than
# this replays clean.
set(FUZZ_RSS_LIMIT_MB 2048)
set(FUZZ_TIMEOUT_SECONDS 5)
