/*
 * Wraps the C allocator so that a caller gets a usable block or the program ends. A failed request
 * goes to report_out_of_memory, which prints the size and the growth of the heap and then leaves
 * through exit_after_cleanup. That function reaches the registered handlers through
 * exit_cleanup_hook, which is null until the first registration. A request for zero bytes is
 * raised to one, so a null result from malloc can only mean failure.
 */
#include "util/alloc.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {

const char *program_name = "";
char *first_break = nullptr;

// Handlers live in a chain of blocks, the newest first; the first block is
// static so that registering never allocates for the common few handlers.
struct exit_block {
  exit_block *next;
  int count;
  void (*slots[32])();
};

exit_block static_block = {nullptr, 0, {}};
exit_block *newest_block = &static_block;

// Takes the newest block first and the last slot first within it, which gives the reverse of
// registration order across blocks.
void run_exit_handlers() {
  for (exit_block *b = newest_block; b; b = b->next)
    for (int i = b->count - 1; i >= 0; --i) b->slots[i]();
}

}  // namespace

void (*exit_cleanup_hook)() = nullptr;

void alloc_set_program_name(const char *name) {
  program_name = name;
  // Recorded on the first call only, as the base for the growth figure; later calls just change
  // the name.
  if (!first_break) first_break = static_cast<char *>(sbrk(0));
}

void report_out_of_memory(size_t size) {
  char *now = static_cast<char *>(sbrk(0));
  // Without a recorded break, the address of environ serves as a rough base.
  uintptr_t base = first_break ? reinterpret_cast<uintptr_t>(first_break)
                               : reinterpret_cast<uintptr_t>(&environ);
  unsigned long growth = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(now) - base);
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
          program_name, *program_name ? ": " : "", static_cast<unsigned long>(size), growth);
  exit_after_cleanup(1);
}

void *alloc_or_die(size_t size) {
  if (size == 0) size = 1;
  void *p = malloc(size);
  if (!p) report_out_of_memory(size);
  return p;
}

void *calloc_or_die(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void *p = calloc(count, size);
  if (!p) report_out_of_memory(static_cast<uint32_t>(count * size));
  return p;
}

void *realloc_or_die(void *block, size_t size) {
  if (size == 0) size = 1;
  void *p = block ? realloc(block, size) : malloc(size);
  if (!p) report_out_of_memory(size);
  return p;
}

char *strdup_or_die(const char *text) {
  size_t n = strlen(text) + 1;
  return static_cast<char *>(memcpy(alloc_or_die(n), text, n));
}

int register_exit_handler(void (*fn)()) {
  if (newest_block->count == 32) {
    // Plain malloc, because a failure here is returned as -1 instead of ending the program.
    auto *b = static_cast<exit_block *>(malloc(sizeof(exit_block)));
    if (!b) return -1;
    b->next = newest_block;
    b->count = 0;
    newest_block = b;
  }
  newest_block->slots[newest_block->count++] = fn;
  exit_cleanup_hook = run_exit_handlers;
  return 0;
}

void exit_after_cleanup(int status) {
  if (exit_cleanup_hook) exit_cleanup_hook();
  exit(status);
}
