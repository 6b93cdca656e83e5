// The archive operations of the archiver and the indexer: opening an
// archive into a member list, the edits of that list, the actions run on
// members, and writing the list as a new archive that replaces the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarn/tarn.h"
#include "tools/bale.h"
#include "tools/tool-helpers.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

constexpr size_t copy_block_size = 65536;

bool same_name(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// A member's header goes through the archive's own vector: a member once
// recognised as an object of another format keeps the archive's headers.
int stat_member(tarn_descriptor *member, struct stat *status) {
  memset(status, 0, sizeof *status);
  const tarn_descriptor *owner = member->containing_archive ? member->containing_archive : member;
  return owner->target->stat_member(member, status);
}

// The library's error as it stands with the system's text: a failed system
// call reports what the system said.
[[noreturn]] void system_error_and_exit(const char *file_name) {
  tarn_record_error(TARN_ERR_SYSTEM_CALL);
  report_tarn_error_and_exit(file_name);
}

// Recognising an archive; a failure is reported with the candidates of an
// ambiguous answer and ends the run.
void recognise_archive(tarn_descriptor *archive, const char *name) {
  const char **candidates = nullptr;
  if (tarn_probe_format_matches(archive, TARN_FORMAT_ARCHIVE, &candidates)) return;
  tarn_error_code error = tarn_last_error();
  report_tarn_error(name);
  if (error == TARN_ERR_AMBIGUOUS && candidates) print_matching_formats(candidates);
  free(candidates);
  exit(1);
}

// The target of the first file when it is an object, else the default.
const char *target_of_first_file(const char *first_file) {
  if (!first_file) return nullptr;
  tarn_descriptor *probe = tarn_open_for_read(first_file, nullptr);
  if (!probe) return nullptr;
  const char *target = tarn_probe_format(probe, TARN_FORMAT_OBJECT) ? probe->target->name : nullptr;
  tarn_close_descriptor(probe);
  return target;
}

// The empty archive is written by the rule for outputs, and until the run
// has written the archive it is a temporary that exit and the fatal signals
// remove again: a failed or interrupted first write leaves no empty archive
// behind (and a dangling link to it stays).
void create_empty_archive(const char *name, const char *target) {
  output_place out;
  const char *written = prepare_output_place(&out, name);
  if (!written) system_error_and_exit(output_refusal_name(out).c_str());
  tarn_descriptor *created = tarn_open_for_write_as(written, name, target);
  if (!created) report_tarn_error_and_exit(name);
  if (!tarn_declare_format(created, TARN_FORMAT_ARCHIVE)) {
    tarn_close_or_discard(created);
    report_tarn_error_and_exit(name);
  }
  if (!tarn_close_or_discard(created)) report_tarn_error_and_exit(name);
  temp_signals_blocked blocked;
  bool fresh = out.method != output_method::in_place;
  if (install_tool_output(&out, nullptr) != 0) exit(1);
  if (fresh) {
    remember_temp_file(out.file);
    archiver.created_archive_name = strdup_or_die(out.file);
  }
  release_output_place(&out);
}

// The member's contents go to the sink in blocks. Sizes were checked
// against the file when the members were read, so a short block means the
// archive changed underneath or is not what it claims.
template <typename Sink>
void copy_member_contents(tarn_descriptor *member, long size, Sink sink) {
  static unsigned char buffer[copy_block_size];
  const char *archive_name = member->containing_archive && member->containing_archive->file_name
                                 ? member->containing_archive->file_name
                                 : "";
  if (tarn_io_seek(member, 0, SEEK_SET) != 0)
    tool_fatal(_("%s is not a valid archive"), archive_name);
  while (size > 0) {
    size_t block = size < long(sizeof buffer) ? size_t(size) : sizeof buffer;
    if (tarn_io_read(buffer, block, member) != block)
      tool_fatal(_("%s is not a valid archive"), archive_name);
    sink(buffer, block);
    size -= long(block);
  }
}

// Set-id and sticky bits from an archive are not trusted.
void set_member_mode_and_dates(const char *file, struct stat status) {
  chmod(file, status.st_mode & 0777);
  if (archiver.preserve_dates) {
    status.st_atim = status.st_mtim;
    set_file_times(file, &status);
  }
}

// The same for a temporary about to replace out's target, through its
// descriptor: a temporary has the mode of a new file from the start, so
// only another mode costs a call, and it takes the owner of a file it
// replaces that is not ours.
void set_fresh_member_attributes(int fd, const output_place &out, struct stat status) {
  static const uid_t user = geteuid();
  static const gid_t group = getegid();
  if (out.existed && (out.status.st_uid != user || out.status.st_gid != group))
    fchown(fd, out.status.st_uid, out.status.st_gid);
  mode_t mode = status.st_mode & 0777;
  if ((0666 & ~process_umask()) != mode) fchmod(fd, mode);
  if (archiver.preserve_dates) {
    const struct timespec times[2] = {status.st_mtim, status.st_mtim};
    if (futimens(fd, times) != 0)
      tool_error(_("%s: cannot set time: %s"), out.name, strerror(errno));
  }
}

// Extraction writes only inside the current directory.
bool stays_in_current_directory(const char *name) {
  return *name != '\0' && strchr(name, '/') == nullptr && strcmp(name, "..") != 0 &&
         strcmp(name, ".") != 0;
}

}  // namespace

tarn_descriptor *open_archive(const char *name, const char *first_file) {
  tarn_record_error(TARN_ERR_NONE);
  const char *target = nullptr;
  struct stat status;
  if (stat(name, &status) != 0) {
    if (errno != ENOENT) system_error_and_exit(name);
    if (!archiver.alters_archive) {
      fprintf(stderr, "%s: ", tool_program_name);
      perror(name);
      maybe_quit();
    }
    target = target_of_first_file(first_file);
    create_empty_archive(name, target);
  }

  tarn_descriptor *archive = tarn_open_for_read(name, target);
  if (!archive) report_tarn_error_and_exit(name);
  recognise_archive(archive, name);

  tarn_descriptor **link = &archive->next_member;
  for (tarn_descriptor *member = tarn_next_archive_member(archive, nullptr); member;
       member = tarn_next_archive_member(archive, member)) {
    *link = member;
    link = &member->next_member;
  }
  *link = nullptr;
  if (tarn_last_error() != TARN_ERR_NO_MORE_MEMBERS) report_tarn_error_and_exit(name);
  return archive;
}

void keep_created_archive() {
  if (!archiver.created_archive_name) return;
  forget_temp_file(archiver.created_archive_name);
  free(archiver.created_archive_name);
  archiver.created_archive_name = nullptr;
}

// The archive being read is never written in place: without room for a
// temporary beside it the run fails.
void write_archive(tarn_descriptor *archive) {
  const char *archive_name = archive->file_name;
  output_place out;
  out.keep_mode = true;
  out.reads_target = true;
  const char *temp_name = prepare_output_place(&out, archive_name);
  if (!temp_name) system_error_and_exit(output_refusal_name(out).c_str());

  tarn_descriptor *output = tarn_open_for_write_as(temp_name, archive_name, archive->target->name);
  if (!output) report_tarn_error_and_exit(archive_name);
  archiver.output_archive = output;
  if (!tarn_declare_format(output, TARN_FORMAT_ARCHIVE)) report_tarn_error_and_exit(archive_name);
  output->has_symbol_map = archiver.write_map != -1;
  if (archiver.truncate_names) output->flags |= TARN_TRADITIONAL_FORMAT;

  tarn_set_archive_first_member(output, archive->next_member);
  // The descriptor is gone whatever the close gave; the exit handler only
  // removes the file.
  archiver.output_archive = nullptr;
  if (!tarn_close_or_discard(output)) report_tarn_error_and_exit(archive_name);

  // Files added in this run belong to no archive; they are closed with it.
  std::vector<tarn_descriptor *> added;
  for (tarn_descriptor *m = archive->next_member; m; m = m->next_member)
    if (m->containing_archive != archive) added.push_back(m);
  tarn_close_descriptor(archive);
  for (tarn_descriptor *m : added) tarn_close_descriptor(m);

  int result = install_tool_output(&out, nullptr);
  release_output_place(&out);
  if (result != 0) exit(1);
  keep_created_archive();
}

void for_each_member(tarn_descriptor *archive, member_action action, char **names, int count) {
  if (count == 0) {
    for (tarn_descriptor *m = archive->next_member; m; m = m->next_member) action(m);
    return;
  }
  for (int i = 0; i < count; ++i) {
    std::string wanted = normalize_member_name(names[i], archive);
    bool acted = false;
    long matches = 0;
    // Members carry their names from the moment they are opened: their
    // headers were read by the walk over the archive.
    for (tarn_descriptor *m = archive->next_member; m; m = m->next_member) {
      if (!same_name(wanted.c_str(), m->file_name)) continue;
      ++matches;
      if (!archiver.counted_name || matches == archiver.name_count) {
        action(m);
        acted = true;
      }
    }
    if (!acted) fprintf(stderr, _("no entry %s in archive\n"), names[i]);
  }
}

std::string normalize_member_name(const char *name, const tarn_descriptor *archive) {
  if (archiver.full_path) return name;
  const char *base = name;
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  if (base == name && name[0] != '\0' && name[1] == ':') base = name + 2;
  std::string result = base;
  if (archiver.truncate_names && archive && result.size() > archive->target->archive_name_max)
    result.resize(archive->target->archive_name_max);
  return result;
}

tarn_descriptor **find_insert_link(tarn_descriptor **list, member_position default_position,
                                   const char *default_name) {
  member_position position = default_position;
  const char *name = default_name;
  if (archiver.position != POSITION_DEFAULT) {
    position = archiver.position;
    name = archiver.position_name;
  }
  tarn_descriptor **link = list;
  if (position != POSITION_END) {
    for (; *link; link = &(*link)->next_member)
      if (same_name((*link)->file_name, name))
        return position == POSITION_BEFORE ? link : &(*link)->next_member;
  }
  while (*link) link = &(*link)->next_member;
  return link;
}

void delete_members(tarn_descriptor *archive, char **names) {
  bool changed = false;
  for (; *names; ++names) {
    if (strcmp(*names, "__.SYMDEF") == 0) {
      archive->has_symbol_map = false;
      archiver.write_map = -1;
      changed = true;
      continue;
    }
    std::string wanted = normalize_member_name(*names, archive);
    long matches = 0;
    bool found = false;
    for (tarn_descriptor **link = &archive->next_member; *link; link = &(*link)->next_member) {
      if (!same_name(wanted.c_str(), (*link)->file_name)) continue;
      ++matches;
      if (archiver.counted_name && matches != archiver.name_count) continue;
      if (archiver.verbose) printf("d - %s\n", *names);
      *link = (*link)->next_member;
      found = changed = true;
      break;
    }
    if (!found && archiver.verbose) printf(_("No member named `%s'\n"), *names);
  }
  // Either way the archive is done with.
  if (changed)
    write_archive(archive);
  else
    tarn_close_descriptor(archive);
}

void move_members(tarn_descriptor *archive, char **names) {
  tarn_descriptor **list = &archive->next_member;
  for (; *names; ++names) {
    std::string wanted = normalize_member_name(*names, archive);
    tarn_descriptor **link = list;
    while (*link && !same_name(wanted.c_str(), (*link)->file_name)) link = &(*link)->next_member;
    if (!*link) tool_fatal(_("no entry %s in archive %s!"), *names, archive->file_name);
    tarn_descriptor *member = *link;
    *link = member->next_member;
    tarn_descriptor **at = find_insert_link(list, POSITION_END, nullptr);
    member->next_member = *at;
    *at = member;
    if (archiver.verbose) printf("m - %s\n", *names);
  }
  write_archive(archive);
}

namespace {

// The member list as a table while names are replaced and added: with
// thousands of members, walking the list for every name would be quadratic.
// The table finds a name's first member and a member's position as the
// list walks did, and the list is linked again from it at the end. A
// replacement usually takes the old member's place and an addition goes to
// the end; neither moves another member, so the positions stay known. Only
// an insertion or a removal inside the table has them found again.
class member_table {
 public:
  explicit member_table(tarn_descriptor *list) {
    for (tarn_descriptor *m = list; m; m = m->next_member) insert(members_.size(), m);
  }

  size_t size() const { return members_.size(); }
  tarn_descriptor *at(size_t i) const { return members_[i]; }

  // The first member named so (as same_name compares), or size().
  size_t first_named(const char *name) {
    if (!name) return size();
    auto found = named_.find(folded(name));
    if (found == named_.end()) return size();
    name_count &entry = found->second;
    if (entry.count == 1 && entry.only) return position_of(entry.only);
    size_t hash = name_hash(name);
    for (size_t i = 0; i < members_.size(); ++i) {
      if (hashes_[i] != hash || !same_name(members_[i]->file_name, name)) continue;
      if (entry.count == 1) entry.only = members_[i];
      return i;
    }
    return size();
  }

  size_t position_of(const tarn_descriptor *member) {
    if (!positions_known_) {
      positions_.clear();
      for (size_t i = 0; i < members_.size(); ++i) positions_[members_[i]] = i;
      positions_known_ = true;
    }
    auto found = positions_.find(member);
    return found == positions_.end() ? size() : found->second;
  }

  // The index find_insert_link's link would stand for.
  size_t insert_index(member_position position, const char *name) {
    if (archiver.position != POSITION_DEFAULT) {
      position = archiver.position;
      name = archiver.position_name;
    }
    if (position == POSITION_END) return size();
    size_t i = first_named(name);
    if (i == size()) return i;
    return position == POSITION_BEFORE ? i : i + 1;
  }

  void insert(size_t at, tarn_descriptor *member) {
    if (at != members_.size()) positions_known_ = false;
    members_.insert(members_.begin() + long(at), member);
    hashes_.insert(hashes_.begin() + long(at), name_hash(member->file_name));
    if (positions_known_) positions_[member] = at;
    count_name(member, +1);
  }

  void erase(size_t at) {
    tarn_descriptor *member = members_[at];
    if (at + 1 != members_.size()) positions_known_ = false;
    positions_.erase(member);
    members_.erase(members_.begin() + long(at));
    hashes_.erase(hashes_.begin() + long(at));
    count_name(member, -1);
  }

  // What inserting at at + 1 and erasing at would do, without moving the
  // members after it.
  void replace(size_t at, tarn_descriptor *member) {
    tarn_descriptor *old = members_[at];
    count_name(old, -1);
    positions_.erase(old);
    members_[at] = member;
    hashes_[at] = name_hash(member->file_name);
    if (positions_known_) positions_[member] = at;
    count_name(member, +1);
  }

  void link_into(tarn_descriptor **list) const {
    tarn_descriptor **link = list;
    for (tarn_descriptor *m : members_) {
      *link = m;
      link = &m->next_member;
    }
    *link = nullptr;
  }

 private:
  // The members of one name, folded to lower case.
  struct name_count {
    size_t count = 0;
    // While count is 1: that member, or null until a walk finds it again.
    const tarn_descriptor *only = nullptr;
  };

  static std::string folded(const char *name) {
    std::string key = name;
    for (char &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
  }

  static size_t name_hash(const char *name) {
    size_t hash = 0;
    for (const char *p = name ? name : ""; *p; ++p)
      hash = hash * 31 + size_t(tolower(static_cast<unsigned char>(*p)));
    return hash;
  }

  // A member without a name matches none.
  void count_name(const tarn_descriptor *member, int change) {
    if (!member->file_name) return;
    std::string key = folded(member->file_name);
    name_count &entry = named_[key];
    if (change > 0) {
      entry.only = entry.count == 0 ? member : nullptr;
      ++entry.count;
    } else if (--entry.count == 0) {
      named_.erase(key);
    } else {
      entry.only = nullptr;
    }
  }

  std::vector<tarn_descriptor *> members_;
  std::vector<size_t> hashes_;  // of each member's file name, folded to lower case
  std::unordered_map<std::string, name_count> named_;
  std::unordered_map<const tarn_descriptor *, size_t> positions_;
  bool positions_known_ = true;
};

// The archive's own members by normalised name, folded to lower case, each
// name's in list order: a name given on the command line replaces the first
// of them still in the list.
struct same_named {
  std::vector<tarn_descriptor *> members;
  size_t next = 0;  // the first not yet replaced
};
using member_index = std::unordered_map<std::string, same_named>;

std::string index_key(const char *name, const tarn_descriptor *archive) {
  std::string key = normalize_member_name(name, archive);
  for (char &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return key;
}

member_index index_members(const member_table &table, const tarn_descriptor *archive) {
  member_index index;
  for (size_t i = 0; i < table.size(); ++i) {
    tarn_descriptor *m = table.at(i);
    if (m->containing_archive == archive && m->file_name)
      index[index_key(m->file_name, archive)].members.push_back(m);
  }
  return index;
}

}  // namespace

void replace_members(tarn_descriptor *archive, char **names, bool quick) {
  member_table table(archive->next_member);
  member_index index;
  if (!quick) index = index_members(table, archive);
  bool changed = false;
  for (; *names; ++names) {
    const char *file_name = *names;
    tarn_descriptor *old = nullptr;
    same_named *same = nullptr;
    if (!quick) {
      auto found = index.find(index_key(file_name, archive));
      if (found != index.end() && found->second.next < found->second.members.size()) {
        same = &found->second;
        old = same->members[same->next];
      }
    }
    // The emulation adds the file's descriptor at a link; here that is a
    // list of its own, whose one member goes into the table.
    tarn_descriptor *added = nullptr;
    if (old) {
      if (archiver.newer_only) {
        struct stat file_status, member_status;
        if (stat(file_name, &file_status) != 0) {
          if (errno == ENOENT) continue;
          system_error_and_exit(file_name);
        }
        if (stat_member(old, &member_status) != 0)
          tool_fatal(_("internal stat error on %s"), old->file_name);
        if (file_status.st_mtime <= member_status.st_mtime) continue;
      }
      size_t at = table.insert_index(POSITION_AFTER, old->file_name);
      if (emulation_replace(&added, file_name, archiver.verbose) && added) {
        size_t old_at = table.position_of(old);
        if (at == old_at + 1) {
          table.replace(old_at, added);
        } else {
          table.insert(at, added);
          table.erase(table.position_of(old));
        }
        // Nothing refers to the replaced member any more; closed now, it
        // leaves its memory to the next file opened.
        tarn_archive_close_member(old);
        ++same->next;
        changed = true;
      }
      continue;
    }
    size_t at = table.insert_index(POSITION_END, nullptr);
    if (emulation_append(&added, file_name, archiver.verbose) && added) {
      table.insert(at, added);
      changed = true;
    }
  }
  table.link_into(&archive->next_member);
  // Either way the archive is done with.
  if (changed)
    write_archive(archive);
  else
    tarn_close_descriptor(archive);
}

void rebuild_symbol_map(const char *name) {
  archiver.write_map = 1;
  tarn_descriptor *archive = open_archive(name, nullptr);
  if (!archive) maybe_quit();
  write_archive(archive);
}

void touch_symbol_map(const char *name) {
  int fd = open(name, O_RDWR);
  if (fd < 0) system_error_and_exit(name);
  tarn_descriptor *archive = tarn_fdopenr(name, nullptr, fd);
  if (!archive) report_tarn_error_and_exit(name);
  recognise_archive(archive, name);
  if (!archive->has_symbol_map) tool_fatal(_("%s: no archive map to update"), name);
  archive->target->update_symbol_map_timestamp(archive);
  // The map's date is all that changes: closing must not write the archive
  // again from an empty member list.
  if (!archive->target->close_and_free(archive) || !tarn_close_without_writing(archive))
    report_tarn_error_and_exit(name);
}

void print_member_line(tarn_descriptor *member) {
  print_archive_member_line(stdout, member, archiver.verbose);
}

void print_member_contents(tarn_descriptor *member) {
  struct stat status;
  if (stat_member(member, &status) != 0)
    tool_fatal(_("internal stat error on %s"), member->file_name);
  if (archiver.verbose) printf(_("\n<member %s>\n\n"), member->file_name);
  copy_member_contents(member, static_cast<long>(status.st_size),
                       [](const unsigned char *bytes, size_t size) {
                         fwrite(bytes, 1, size, stdout);
                       });
}

void extract_member(tarn_descriptor *member) {
  struct stat status;
  if (stat_member(member, &status) != 0)
    tool_fatal(_("internal stat error on %s"), member->file_name);
  if (status.st_size < 0) tool_fatal(_("stat returns negative size for %s"), member->file_name);
  const char *name = member->file_name;
  if (!stays_in_current_directory(name)) {
    tool_error(_("%s: not extracted: the name leaves the current directory"), name);
    archiver.extraction_refused = true;
    return;
  }
  if (archiver.verbose) printf("x - %s\n", name);

  // The member goes to a temporary beside the name, written through the
  // descriptor it was made with, which replaces the earlier file only when
  // complete: a failed write leaves that file as it was.
  output_place out;
  out.keep_descriptor = true;
  const char *written = prepare_output_place(&out, name);
  if (!written) system_error_and_exit(output_refusal_name(out).c_str());
  int fd = out.descriptor >= 0 ? out.descriptor : open(written, O_WRONLY);
  if (fd < 0) system_error_and_exit(name);
  long size = static_cast<long>(status.st_size);
  copy_member_contents(member, size, [name, fd](const unsigned char *bytes, size_t part) {
    if (!write_fully(fd, reinterpret_cast<const char *>(bytes), part)) system_error_and_exit(name);
  });
  // A regular file written in place is cut to the member only now.
  bool renamed = out.method == output_method::rename_temporary;
  if (out.method == output_method::in_place && S_ISREG(out.status.st_mode) &&
      ftruncate(fd, size) != 0)
    system_error_and_exit(name);
  // A renamed temporary gets the member's mode and dates (and the owner of
  // the file it replaces) before it takes the name; a file written over
  // gets them after. A device keeps its own.
  if (renamed) set_fresh_member_attributes(fd, out, status);
  if (close(fd) != 0) system_error_and_exit(name);
  if (install_tool_output(&out, nullptr) != 0) exit(1);
  if (!renamed && S_ISREG(out.status.st_mode)) set_member_mode_and_dates(out.file, status);
  release_output_place(&out);
}
