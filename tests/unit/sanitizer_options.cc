// Options of AddressSanitizer for the unit-test program: an allocation that
// the C library refuses must reach the caller as a null result, as it does
// without the sanitizer, so that the out-of-memory paths can be tested.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=0";
}
