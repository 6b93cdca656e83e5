# Each fuzz target's entry function linked into a plain program
# (replay.cc) and run by ctest over the target's committed seed corpus
# (corpus/TARGET) and the inputs of every fault found so far
# (regressions/TARGET). A finding is fixed when its input replays clean.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
set(FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
# A target's first input directory makes the build configure again.
file(GLOB FUZZ_INPUT_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${FUZZ_DIR}/corpus/* ${FUZZ_DIR}/regressions/*)
add_library(fuzz_replay OBJECT ${FUZZ_DIR}/replay.cc)
foreach(src ${FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name}-replay ${src} $<TARGET_OBJECTS:fuzz_replay>)
  target_include_directories(${name}-replay PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name}-replay PRIVATE KAVO_FUZZ_REPLAY=1)
  target_link_libraries(${name}-replay PRIVATE ${FUZZ_LIBS})
  set(inputs "")
  foreach(dir corpus regressions)
    if(IS_DIRECTORY ${FUZZ_DIR}/${dir}/${name})
      list(APPEND inputs ${FUZZ_DIR}/${dir}/${name})
    endif()
  endforeach()
  if(NOT inputs)
    continue()
  endif()
  # The linker parses one script per run and keeps its parser state for the
  # whole process, so what a script leaves allocated is no fault there.
  set(leaks 1)
  if(name STREQUAL "fuzz-knit-script")
    set(leaks 0)
  endif()
  # An allocation, a peak resident size or an input's time past the fuzzing
  # runs' limits (scripts/fuzz) is a fault too.
  add_test(NAME fuzz-replay.${name}
           COMMAND ${name}-replay -rss_limit_mb=${FUZZ_RSS_LIMIT_MB}
                   -timeout=${FUZZ_TIMEOUT_SECONDS} ${inputs})
  set_tests_properties(fuzz-replay.${name} PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=${leaks}:max_allocation_size_mb=${FUZZ_RSS_LIMIT_MB}"
    TIMEOUT 120)
endforeach()
# Inputs that must end a replay on its limits: the replay is no guard if it
# passes an input that runs past them (over-limits/TARGET, each kept with
# the limit it passes).
# The replay ends such an input with an abort, which the shell turns into a
# status for the expression to judge.
add_test(NAME fuzz-replay-limit.anvil-child-time
         COMMAND sh -c "\"$0\" -timeout=2 \"$1\" 2>&1; true"
                 $<TARGET_FILE:fuzz-anvil-source-replay>
                 ${FUZZ_DIR}/over-limits/fuzz-anvil-source/child-time.s)
set_tests_properties(fuzz-replay-limit.anvil-child-time PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1"
  PASS_REGULAR_EXPRESSION "fuzz-anvil-source: the tool ran past its time limit"
  TIMEOUT 120)
