#include "util/output-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/alloc.h"
#include "util/temp-file.h"

namespace {

constexpr size_t copy_buffer_size = 8192;
// As many links as the system itself follows before it gives ELOOP.
constexpr int link_hops = 40;

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name at the end of a chain of symbolic links, which need not exist:
// a dangling link leads to the file it would create.
std::string follow_links(const char *name) {
  std::string path = name;
  for (int hop = 0; hop < link_hops; ++hop) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    char buffer[PATH_MAX];
    ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) break;
    std::string next(buffer, static_cast<size_t>(length));
    path = next[0] == '/' ? next : directory_of(path) + "/" + next;
  }
  return path;
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Closes both files and gives -1 with the errno of the failing call.
int abandon_copy(int from, int to, int saved) {
  close(from);
  if (to >= 0) close(to);
  errno = saved;
  return -1;
}

// A file system that cannot reserve room is written as it comes.
bool reserve_room(int fd, off_t size) {
  if (size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
}

const char *write_in_place(output_place *out, const char *file) {
  out->method = output_method::in_place;
  out->file = strdup_or_die(file);
  return out->file;
}

const char *refuse(output_place *out, const char *what, int error) {
  out->refused = strdup_or_die(what);
  errno = error;
  return nullptr;
}

// A directory that only refuses us a new file (by its mode, a sticky bit,
// a read-only mount) still lets us write a file in it that we may write;
// a directory out of room or of inodes would leave that file half-written.
bool refused_by_permission(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// A file that cannot be renamed over (in a sticky directory that is not
// ours, or a file mounted on its own) is written over in place instead.
bool rename_refused(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

// Copies the finished temporary over the target; a signal meanwhile waits
// until the copy is complete.
int copy_over(output_place *out) {
  temp_signals_blocked blocked;
  out->method = output_method::copy_temporary;
  out->failed_step = "simple_copy";
  int result = simple_copy(out->temporary, out->file);
  int saved = errno;
  discard_output_place(out);
  errno = saved;
  return result;
}

bool changed_since(const struct stat &now, const struct stat &then) {
  return now.st_size != then.st_size || now.st_mtim.tv_sec != then.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != then.st_mtim.tv_nsec;
}

}  // namespace

const char *prepare_output_place(output_place *out, const char *name,
                                  temp_file_maker make_temp) {
  out->name = name;
  // One look at a name that is no link: extracting many members asks no more.
  struct stat status;
  bool found = lstat(name, &status) == 0;
  if (!found && errno != ENOENT) return refuse(out, name, errno);
  bool link = found && S_ISLNK(status.st_mode);
  out->existed = link ? stat(name, &status) == 0 : found;
  if (link && !out->existed && errno != ENOENT) return refuse(out, name, errno);
  if (out->existed) out->status = status;
  // A directory, by whatever link, is never written and never replaced.
  if (out->existed && S_ISDIR(status.st_mode)) return refuse(out, name, EISDIR);
  if (out->existed && !S_ISREG(status.st_mode)) return write_in_place(out, name);
  std::string file = link ? follow_links(name) : name;
  if (link && out->existed) {
    // A name the links do not lead back to (a file of /proc/self/fd that
    // was deleted) is written where it is.
    struct stat followed;
    if (stat(file.c_str(), &followed) != 0 || !same_file(followed, status))
      return write_in_place(out, name);
  }
  if (out->existed)
    out->method =
        status.st_nlink > 1 ? output_method::copy_temporary : output_method::rename_temporary;

  int fd = -1;
  temp_signals_blocked blocked;
  char *temporary = (make_temp ? make_temp : make_sibling_temp_file)(file.c_str(), &fd);
  if (temporary == nullptr || fd < 0) {
    int saved = errno;
    free(temporary);
    if (out->existed && !out->reads_target && refused_by_permission(saved) &&
        access(file.c_str(), W_OK) == 0)
      return write_in_place(out, file.c_str());
    // A directory that is missing is best told by the name that needs it.
    bool missing = saved == ENOENT || saved == ENOTDIR;
    return refuse(out, missing ? name : directory_of(file).c_str(), saved);
  }
  if (out->keep_descriptor)
    out->descriptor = fd;
  else
    close(fd);
  remember_temp_file(temporary);
  out->file = strdup_or_die(file.c_str());
  out->temporary = temporary;
  return temporary;
}

int install_output_place(output_place *out) {
  if (out->temporary == nullptr) return 0;
  if (out->method == output_method::copy_temporary) return copy_over(out);
  out->failed_step = "rename";
  temp_signals_blocked blocked;
  if (rename(out->temporary, out->file) != 0) {
    if (out->existed && rename_refused(errno) && access(out->file, W_OK) == 0)
      return copy_over(out);
    int saved = errno;
    discard_output_place(out);
    errno = saved;
    return -1;
  }
  // Renamed: the name is free again and no longer ours to remove.
  forget_temp_file(out->temporary);
  free(out->temporary);
  out->temporary = nullptr;
  out->failed_step = nullptr;
  if (out->existed && out->keep_mode) {
    chmod(out->file, out->status.st_mode & 0777);
    // The set-id bits come back only with the owner they belonged to.
    if (chown(out->file, out->status.st_uid, out->status.st_gid) == 0)
      chmod(out->file, out->status.st_mode & 07777);
  }
  return 0;
}

// A file written in place that has changed since holds part of an output
// that failed: it is cut to nothing rather than left looking complete.
void discard_output_place(output_place *out) {
  if (out->temporary == nullptr) {
    struct stat now;
    if (out->method == output_method::in_place && out->existed && out->file != nullptr &&
        S_ISREG(out->status.st_mode) && stat(out->file, &now) == 0 &&
        same_file(now, out->status) && changed_since(now, out->status))
      truncate(out->file, 0);
    return;
  }
  unlink(out->temporary);
  forget_temp_file(out->temporary);
  free(out->temporary);
  out->temporary = nullptr;
}

void release_output_place(output_place *out) {
  free(out->file);
  free(out->refused);
  out->file = nullptr;
  out->refused = nullptr;
}

std::string output_refusal_name(const output_place &out) {
  std::string name = out.name;
  if (out.refused != nullptr && name != out.refused) name += std::string(": ") + out.refused;
  return name;
}

bool write_fully(int fd, const char *bytes, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

int simple_copy(const char *source, const char *destination) {
  int from = open(source, O_RDONLY);
  if (from < 0) return -1;
  int to = open(destination, O_WRONLY | O_CREAT, 0777);
  if (to < 0) return abandon_copy(from, -1, errno);
  struct stat source_status, destination_status;
  if (fstat(from, &source_status) != 0 || fstat(to, &destination_status) != 0)
    return abandon_copy(from, to, errno);
  bool regular = S_ISREG(destination_status.st_mode);
  if (regular && !reserve_room(to, source_status.st_size)) return abandon_copy(from, to, errno);
  char buffer[copy_buffer_size];
  off_t copied = 0;
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    if (got < 0 || !write_fully(to, buffer, static_cast<size_t>(got)))
      return abandon_copy(from, to, errno);
    copied += got;
  }
  if (regular && ftruncate(to, copied) != 0) return abandon_copy(from, to, errno);
  close(from);
  if (close(to) != 0) return -1;
  return 0;
}
