/* The main job's program: a little of everything the C library offers. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Sorts five ints, copies and frees a heap string, and prints 64-bit and floating-point results.
   It ends with a non-local jump through this buffer, which setjmp must fill first. */
static jmp_buf back;

static int compare(const void *a, const void *b) {
  return *(const int *)a - *(const int *)b;
}

static void jump(int value) { longjmp(back, value); }

int main(void) {
  int numbers[] = {42, 7, 19, 3, 25};
  size_t count = sizeof numbers / sizeof numbers[0];
  qsort(numbers, count, sizeof numbers[0], compare);

  char *text = malloc(64);
  if (!text) return 1;
  strcpy(text, "Hello from PowerPC");
  printf("%s, built with anvil, bale and knit.\n", text);
  free(text);

  printf("sorted:");
  for (size_t i = 0; i < count; i++) printf(" %d", numbers[i]);
  printf("\n");

  long long big = 1234567890123LL;
  printf("64-bit division: %lld / 1000 = %lld\n", big, big / 1000);
  printf("floating point: %.4f\n", 22.0 / 7.0);

  /* Returns 0 at first, so jump(5) runs and control comes back here with 5, which skips the second
     jump. */
  int value = setjmp(back);
  if (value == 0) jump(5);
  printf("setjmp returned %d\n", value);
  return 0;
}
