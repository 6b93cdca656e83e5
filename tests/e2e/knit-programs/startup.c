/* Constructors and destructors, plain and with priorities, and thread-local
   storage. */
#include <stdio.h>
#include <stdlib.h>

static _Thread_local int per_thread = 5;
static _Thread_local int per_thread_zero;
static volatile int constructed;

__attribute__((constructor)) static void construct(void) { constructed += 7; }
__attribute__((destructor)) static void destruct(void) { puts("destructor ran"); }
static void at_exit(void) { puts("atexit ran"); }

/* The priorities run in ascending numeric order before the plain
   constructor; their names sort otherwise (".init_array.1000" before
   ".init_array.200"). */
static char order[8];
static int placed;
__attribute__((constructor(1000))) static void third(void) { order[placed++] = '3'; }
__attribute__((constructor(200))) static void second(void) { order[placed++] = '2'; }
__attribute__((constructor(101))) static void first(void) { order[placed++] = '1'; }
__attribute__((constructor)) static void last(void) { order[placed++] = 'p'; }
__attribute__((destructor(101))) static void undo_first(void) { puts("destructor 101"); }
__attribute__((destructor(1000))) static void undo_third(void) { puts("destructor 1000"); }

int main(void) {
  atexit(at_exit);
  per_thread += 10;
  per_thread_zero += 2;
  printf("tls %d %d, constructor %d\n", per_thread, per_thread_zero, constructed);
  printf("constructor order %s\n", order);
  return 0;
}
