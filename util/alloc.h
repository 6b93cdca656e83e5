// Allocation that never fails: on exhaustion these print one report on
// standard error and end the program with status 1, after running the
// registered exit handlers.
#pragma once

#include <cstddef>

void alloc_set_program_name(const char *name);
void *alloc_or_die(size_t size);
void *calloc_or_die(size_t count, size_t size);
void *realloc_or_die(void *block, size_t size);
char *strdup_or_die(const char *text);
[[noreturn]] void report_out_of_memory(size_t size);

// Exit handlers run last registered first, then the C library's exit.
int register_exit_handler(void (*fn)());
[[noreturn]] void exit_after_cleanup(int status);
extern void (*exit_cleanup_hook)();
