/* Constructors, destructors and thread-local storage. */
#include <stdio.h>
#include <stdlib.h>

static _Thread_local int per_thread = 5;
static _Thread_local int per_thread_zero;
static volatile int constructed;

__attribute__((constructor)) static void construct(void) { constructed += 7; }
__attribute__((destructor)) static void destruct(void) { puts("destructor ran"); }
static void at_exit(void) { puts("atexit ran"); }

int main(void) {
  atexit(at_exit);
  per_thread += 10;
  per_thread_zero += 2;
  printf("tls %d %d, constructor %d\n", per_thread, per_thread_zero, constructed);
  return 0;
}
