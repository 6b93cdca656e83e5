#include "util/standard-output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/errno-text.h"
#include "util/intl.h"

namespace {

const char *checked_program = nullptr;
// The system's reason for the first write to standard output that failed:
// the C library keeps only the fact, and its next flush may succeed on an
// emptied buffer.
int first_failure = 0;
bool failure_reported = false;

ssize_t write_standard_output(void *, const char *bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(STDOUT_FILENO, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (first_failure == 0) first_failure = put == 0 ? ENOSPC : errno;
      break;
    }
    done += size_t(put);
  }
  return ssize_t(done);
}

// Standard output becomes a stream of the same descriptor and buffering
// whose writes keep their reason.
void watch_writes() {
  FILE *stream = fopencookie(nullptr, "w", {nullptr, write_standard_output, nullptr, nullptr});
  if (stream == nullptr) return;
  fflush(stdout);
  setvbuf(stream, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = stream;
}

bool flush_with_reason() {
  bool flushed = fflush(stdout) == 0 && ferror(stdout) == 0;
  if (!flushed) errno = first_failure != 0 ? first_failure : EIO;
  return flushed;
}

// A file system may report a lost write only when the file is closed. The
// descriptor is closed, not the stream: a handler that runs after this one
// and writes to standard output then fails quietly. A descriptor closed
// before the program began fails the close alone, and only when nothing
// was written to it.
void check_at_exit() {
  if (failure_reported) return;
  bool ok = flush_with_reason();
  if (ok) ok = close(STDOUT_FILENO) == 0 || errno == EBADF || errno == EINTR;
  if (ok) return;
  fprintf(stderr, "%s: %s: %s\n", checked_program, _("standard output"), errno_text(errno));
  _exit(1);
}

}  // namespace

void check_standard_output_at_exit(const char *program_name) {
  checked_program = program_name;
  watch_writes();
  atexit(check_at_exit);
}

bool flush_standard_output() {
  if (flush_with_reason()) return true;
  failure_reported = true;
  return false;
}
