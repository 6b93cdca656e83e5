// The C library's text for a system error number.
#pragma once

// For a number the C library does not know, "undocumented error #N" in one
// static buffer that the next such call overwrites.
const char *errno_text(int number);
