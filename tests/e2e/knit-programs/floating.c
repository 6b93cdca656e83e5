/* Floating point through the C library's formatting and the compiler's
   constants. */
#include <math.h>
#include <stdio.h>

int main(void) {
  volatile double x = 2.0;
  volatile float f = 0.1f;
  printf("sqrt %.6f, sin %.4f, %g, %e\n", sqrt(x), sin(x), x * 1.5e10, (double)f);
  printf("%.3f %.1f\n", 22.0 / 7.0, -0.25);
  return 0;
}
