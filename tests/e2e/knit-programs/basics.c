/* stdio, malloc, strings, qsort and setjmp. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs C library calls in turn and prints their results, ending with a jump through back from
   jump() into main. */
static jmp_buf back;

static int compare(const void *a, const void *b) {
  /* The sign orders the pair while the difference fits an int, as 42 - (-4) = 46 does. */
  return *(const int *)a - *(const int *)b;
}

static void jump(int value) { longjmp(back, value); }

int main(void) {
  int numbers[] = {42, 7, 19, 3, 25, -4};
  size_t count = sizeof numbers / sizeof numbers[0];
  qsort(numbers, count, sizeof numbers[0], compare);
  printf("sorted:");
  for (size_t i = 0; i < count; i++) printf(" %d", numbers[i]);
  printf("\n");

  char *text = malloc(64);
  if (!text) return 1;
  strcpy(text, "knit");
  strcat(text, " links");
  printf("%s (%zu bytes), %s\n", text, strlen(text), strstr(text, "links"));
  free(text);

  long long big = 1234567890123LL;
  printf("big %lld / 7 = %lld, %x\n", big, big / 7, 0xbeefu);

  int value = setjmp(back);
  /* setjmp first returns 0, so jump(3) runs; it then returns 3, skipping this call. */
  if (value == 0) jump(3);
  printf("longjmp gave %d\n", value);
  return 0;
}
