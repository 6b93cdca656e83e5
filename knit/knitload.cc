// The input side of a link: the output file, the inputs and their symbols
// (archives, groups searched again, scripts read in place of objects), the
// link-once copies that are dropped, the "-u" names, and the mapping of
// input sections to output-section statements by the wild patterns.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "knit/knit.h"
#include "knit/knitcallbacks.h"
#include "knit/knitctor.h"
#include "knit/knitemul.h"
#include "knit/knitexp.h"
#include "knit/knitfile.h"
#include "knit/knitgram.h"
#include "knit/knitgroups.h"
#include "knit/knitlex.h"
#include "knit/knitlink.h"
#include "knit/knitmsg.h"
#include "knit/knitoutput.h"
#include "tarn/archive.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/hash.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/wildcard.h"

// Opens the output, loads the symbols of the inputs, and then gives input sections their place in
// the statement tree. The output must be open before symbols load, because open_output creates the
// link hash table they go into; the already-linked table must also exist by then, since
// add_loaded_file consults it for link-once sections. Mapping then walks the statements: a wild
// rule picks its sections through walk_wild_files, and place_matching_section passes them to
// add_section. The steps share each section's output_section pointer: null means not placed yet,
// the absolute section means dropped, and the first placement wins.
const char *current_target;
output_section_statement *default_common_section;

namespace {

// Sections kept under one name, newest first, for the link-once check.
struct already_linked {
  already_linked *next;
  tarn_section *section;
};

// The hash table hands out pointers to the root member, which are cast to this type and back, so
// root has to stay the first member.
struct already_linked_entry {
  tarn_hash_entry root;
  already_linked *list;
};

constexpr unsigned ALREADY_LINKED_BUCKETS = 42;

// What the input side keeps through one link.
struct input_side {
  // Link-once sections kept so far, by name; only while inputs load.
  tarn_hash_table already_linked;
  // Where the next link input is chained.
  tarn_descriptor **input_tail;
  // The entry symbol heads the "-u" list, so the two form one chain.
  tarn_link_root entry_root;
};
input_side inputs;

// Constructor called by the hash table for a name it has not seen. A null entry means that no
// storage exists yet, so room for the larger derived entry is taken from the table's pool before
// the base part is initialised; the list starts empty.
tarn_hash_entry *new_already_linked_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                          const char *name) {
  if (entry == nullptr) {
    entry = static_cast<tarn_hash_entry *>(
        tarn_hash_pool_alloc(table, sizeof(already_linked_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tarn_hash_new_entry(entry, table, name);
  if (entry != nullptr) reinterpret_cast<already_linked_entry *>(entry)->list = nullptr;
  return entry;
}

input_statement *next_loaded(input_statement *file) { return file->next_loaded; }

statement_header *as_header(input_statement *file) { return &file->header; }

// Two sections of one name are different only if both carry a group key and the keys differ. A
// section without a key matches any kept section of its name, so keys "a" and "b" can both be
// kept, while "a" and no key count as duplicates.
bool same_group(const tarn_section *a, const tarn_section *b) {
  const char *key_a = tarn_section_group_key(a);
  const char *key_b = tarn_section_group_key(b);
  return key_a == nullptr || key_b == nullptr || strcmp(key_a, key_b) == 0;
}

// Runs for each section of a newly chained input, with the input statement as data. The copy that
// loads first is kept, so the order of the inputs decides which link-once section survives.
// Sections without the link-once flag are left alone, and those of a just-symbols file go to the
// target's own hook instead.
void section_already_linked(tarn_descriptor *descriptor, tarn_section *section, void *data) {
  auto *file = static_cast<input_statement *>(data);
  if (file->just_symbols) {
    descriptor->target->link_just_symbols(section, &link_info);
    return;
  }
  if ((section->flags & TARN_SEC_LINK_ONCE) == 0) return;
  auto *entry = reinterpret_cast<already_linked_entry *>(
      tarn_hash_lookup(&inputs.already_linked, section->name, true, false));
  // The entry is used without another check below, so this message must not return.
  if (entry == nullptr) error_msg(_("%P%F: already_linked_table: %E\n"));
  // The first kept section that passes same_group settles the matter; if there is none, the new
  // section is recorded as one more kept copy under the same name.
  for (already_linked *kept = entry->list; kept != nullptr; kept = kept->next) {
    if (!same_group(kept->section, section)) continue;
    switch (section->flags & TARN_SEC_LINK_DUPLICATES) {
      case TARN_SEC_LINK_DUPLICATES_DISCARD:
        break;
      case TARN_SEC_LINK_DUPLICATES_ONE_ONLY:
        if (tarn_section_group_key(section) == nullptr)
          error_msg(_("%P: %B: warning: ignoring duplicate section `%s'\n"), descriptor,
                    section->name);
        else
          error_msg(_("%P: %B: warning: ignoring duplicate `%s' section symbol `%s'\n"),
                    descriptor, section->name, tarn_section_group_key(section));
        break;
      default:  // same size, same contents
        if (section->raw_size != kept->section->raw_size)
          error_msg(_("%P: %B: warning: duplicate section `%s' has different size\n"),
                    descriptor, section->name);
        break;
    }
    // Pointing the duplicate at the absolute section makes its output_section non-null, so the
    // mapping pass takes it as already placed and never puts it into the output.
    section->output_section = &tarn_absolute_section;
    if ((section->flags & TARN_SEC_GROUP) != 0)
      descriptor->target->discard_group(descriptor, section);
    return;
  }
  // The node comes from the table's own pool, so it lives until already_linked_table_free and
  // needs no separate release.
  auto *kept = static_cast<already_linked *>(
      tarn_hash_pool_alloc(&inputs.already_linked, sizeof(already_linked)));
  if (kept == nullptr) error_msg(_("%P%F: already_linked_table: %E\n"));
  kept->section = section;
  kept->next = entry->list;
  entry->list = kept;
}

// Name comparison for the closest other-endian target: the common prefix
// once "big" and "little" are taken out, or ten times the length for
// names that are then equal.
std::string without_endian_words(const char *name) {
  // Lower-cases the name first, so the words are found in any case, then erases the first
  // occurrence of each word. "elf32-bigarm" and "elf32-littlearm" both become "elf32-arm".
  std::string text(name);
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char *word : {"big", "little"}) {
    size_t at = text.find(word);
    if (at != std::string::npos) text.erase(at, strlen(word));
  }
  return text;
}

}  // namespace

int endian_name_score(const char *candidate, const char *original) {
  std::string a = without_endian_words(candidate);
  std::string b = without_endian_words(original);
  // Equal names must beat any partial match: "elf32-bigarm" against "elf32-littlearm" compares
  // nine equal characters and scores 90, while a candidate that merely shares a prefix with those
  // nine characters scores 9 at most.
  if (a == b) return static_cast<int>(a.size()) * 10;
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return static_cast<int>(n);
}

namespace {

// Replaces the output target by one of the wanted byte order, trying the cheapest answer first:
// the target as it is, then the counterpart it names itself, then the best-scoring target of the
// same flavour. An unknown target is left unchanged, so that open_output reports it when the open
// fails.
void choose_endian_target() {
  tarn_byte_order wanted = knit_config.endian_choice == 1 ? TARN_ENDIAN_BIG : TARN_ENDIAN_LITTLE;
  const tarn_target_vector *target = _tarn_lookup_target(knit_config.output_target);
  if (target == nullptr || target->byte_order == wanted) return;
  if (target->other_endian_vector != nullptr && target->other_endian_vector->byte_order == wanted) {
    knit_config.output_target = target->other_endian_vector->name;
    return;
  }
  const tarn_target_vector *best = nullptr;
  int best_score = 0;
  for (const tarn_target_vector *const *v = tarn_target_list; *v != nullptr; ++v) {
    if ((*v)->byte_order != wanted || (*v)->flavour != target->flavour) continue;
    int score = endian_name_score((*v)->name, target->name);
    // The strict comparison keeps the earlier target of the list on a tie, and a candidate with no
    // common prefix, scoring 0, is never chosen.
    if (score > best_score) {
      best = *v;
      best_score = score;
    }
  }
  if (best != nullptr)
    knit_config.output_target = best->name;
  else
    error_msg(_("%P: warning: could not find any targets that match endianness requirement\n"));
}

// Goes through the input chain in order and takes the target of the first input that is already
// open and probes as an object. Inputs without a descriptor are passed over and not opened here,
// so the result may be null even when inputs exist.
const char *first_input_target() {
  for (statement_header *s = input_file_chain.head; s != nullptr;) {
    auto *file = reinterpret_cast<input_statement *>(s);
    if (file->real && file->descriptor != nullptr &&
        tarn_probe_format(file->descriptor, TARN_FORMAT_OBJECT))
      return file->descriptor->target->name;
    s = reinterpret_cast<statement_header *>(file->next_input);
  }
  return nullptr;
}

void set_flag(tarn_descriptor *output, uint32_t flag, bool on) {
  if (on)
    output->flags |= flag;
  else
    output->flags &= ~flag;
}

// A file that turned out to be a script: its statements go where the
// input-file statement stood.
void read_as_script(input_statement *file, statement_list *place) {
  // The descriptor was opened only to probe the format. It is closed and cleared because the
  // script reader opens the file again by name, and later walks skip an input whose descriptor is
  // null.
  tarn_close_descriptor(file->descriptor);
  file->descriptor = nullptr;
  open_script_file(file->filename);
  // A script can be met while another statement list is current, so the current list and the
  // sysroot state are saved here and put back after the parse. In between, the parser appends to
  // the caller's list, which open_input_files splices into the tree.
  statement_list *saved_current = statement_current;
  bool saved_sysrooted = script_sysrooted;
  statement_current = place;
  script_sysrooted = file->sysrooted;
  treating_as_script = true;
  script_input_kind = SCRIPT_INPUT_SCRIPT;
  script_parse();
  treating_as_script = false;
  statement_current = saved_current;
  script_sysrooted = saved_sysrooted;
}

// Adds the symbols of every member whether or not anything refers to them. Members are required to
// be objects, the callback is told about each before its symbols are added, and the archive is
// marked as loaded only after the last one.
bool load_whole_archive(input_statement *file) {
  tarn_descriptor *archive = file->descriptor;
  for (tarn_descriptor *member = tarn_next_archive_member(archive, nullptr); member != nullptr;
       member = tarn_next_archive_member(archive, member)) {
    if (!tarn_probe_format(member, TARN_FORMAT_OBJECT))
      error_msg(_("%F%B: member %B in archive is not an object\n"), archive, member);
    if (!link_info.callbacks->on_archive_member_included(&link_info, member, "--whole-archive"))
      KNIT_INTERNAL_ERROR();
    if (!member->target->link_add_symbols(member, &link_info))
      error_msg(_("%F%B: could not read symbols: %E\n"), member);
  }
  file->loaded = true;
  return true;
}

// Prints the matching format names as pieces of one line, so the closing message supplies both the
// newline and the fatal end. It takes over the candidates array and frees it; a null array prints
// no names.
void report_unrecognized(input_statement *file, const char **candidates) {
  tarn_descriptor *descriptor = file->descriptor;
  error_msg(_("%B: file not recognized: %E\n"), descriptor);
  error_msg(_("%B: matching formats:"), descriptor);
  for (const char **name = candidates; name != nullptr && *name != nullptr; ++name)
    error_msg(" %s", *name);
  free(candidates);
  error_msg("%F\n");
}

// One statement made into the scratch list of a sorted insertion must land
// at the insertion point.
void insert_before(statement_header **link, statement_list *scratch, statement_list *children) {
  // Exactly one statement is expected: with none there is nothing to link in, and with more the
  // assignment to next below would lose the rest.
  if (scratch->head == nullptr || scratch->head->next != nullptr) KNIT_INTERNAL_ERROR();
  statement_header *made = scratch->head;
  made->next = *link;
  *link = made;
  // A list's tail is the address of its last next pointer. If the statement went in at that very
  // link, the tail has to move on to the new statement's next, or the following append would
  // overwrite it.
  if (children->tail == link) children->tail = &made->next;
}

// A member of an archive sorts under the archive's name, so all members of one archive tie here
// and are then told apart by their own file names. A missing name becomes an empty string, because
// the result goes straight to strcmp.
const char *sort_key(const input_statement *file) {
  tarn_descriptor *d = file->descriptor;
  if (d != nullptr && d->containing_archive != nullptr) return d->containing_archive->file_name;
  return file->filename != nullptr ? file->filename : "";
}

bool is_member(const input_statement *file) {
  return file->descriptor != nullptr && file->descriptor->containing_archive != nullptr;
}

// The empty string is not a number, so a name that ends in a dot keeps its plain bytes as its key.
bool is_numeric(const char *digits) {
  return digits[0] != '\0' && strspn(digits, "0123456789") == strlen(digits);
}

}  // namespace

// A name whose last part is a number keeps its bytes up to the last dot;
// then come a "0", which meets the next byte of any other name of those
// first bytes as the number's own first digit would (unless that byte is a
// digit too), the count of the number's digits without leading zeros in
// four bytes, most significant first, and those digits: so the numbers of
// one prefix go by value, and ".1" ties with ".01".
std::string section_name_key(const char *name) {
  // For ".init_array.101" the key is ".init_array.", "0", the count bytes 0 0 0 3 and "101"; for
  // ".init_array.1000" the count is 4, so it sorts later although "1000" is less than "101" as
  // text.
  const char *dot = strrchr(name, '.');
  if (dot == nullptr || !is_numeric(dot + 1)) return name;
  // Skipping the leading zeros makes ".1" and ".01" give the same key. A number made of zeros
  // alone has no digits left and a count of 0, so it comes before every other number of its
  // prefix.
  const char *digits = dot + 1 + strspn(dot + 1, "0");
  size_t length = strlen(digits);
  std::string key(name, size_t(dot + 1 - name));
  key += '0';
  // The count bytes are mostly zero, so keys must be compared as std::string values with their
  // full length; a C string comparison would stop at the first of them.
  for (int shift = 24; shift >= 0; shift -= 8) key += char((length >> shift) & 0xff);
  key += digits;
  return key;
}

namespace {

// The link of the first input-section statement before which the new
// section goes, or none to append.
statement_header **sorted_insertion_point(wild_statement *wild, section_pattern *pattern,
                                          tarn_section *section, input_statement *file) {
  // Walks the children from the front to the first one that must follow the new section. File
  // order comes first if the rule sorts file names, then the section name key if the pattern
  // sorts. Neither kind of sorting means null at once, which the caller takes as an append.
  bool by_name = pattern != nullptr && pattern->sorted;
  if (!wild->filenames_sorted && !by_name) return nullptr;
  std::string new_key = by_name ? section_name_key(section->name) : std::string();
  for (statement_header **link = &wild->children.head; *link != nullptr; link = &(*link)->next) {
    if ((*link)->kind != STATEMENT_INPUT_SECTION) continue;
    auto *existing = reinterpret_cast<input_section_statement *>(*link);
    if (wild->filenames_sorted) {
      int order = strcmp(sort_key(file), sort_key(existing->file));
      // Equal keys can come from two members of one archive, so their own names decide. For two
      // plain files the key was the file name already, and a second comparison would add nothing.
      if (order == 0 && (is_member(file) || is_member(existing->file)))
        order = strcmp(file->filename != nullptr ? file->filename : "",
                       existing->file->filename != nullptr ? existing->file->filename : "");
      if (order > 0) continue;
      if (order < 0) return link;
    }
    // Only a strictly smaller key stops the walk, so sections with equal keys stay in the order in
    // which they were placed.
    if (by_name && new_key.compare(section_name_key(existing->section->name)) < 0) return link;
  }
  return nullptr;
}

// The input sections a sorting rule placed, by their order keys, each key
// with the last section placed under it: the children are in key order, so
// a new section goes after the last one whose key is not greater, and finds
// that place without comparing itself with every section placed before it.
// The keys order as sorted_insertion_point compares; a rule whose patterns
// do not all sort alike, or children out of key order, take that walk
// instead.
class sorted_children {
 public:
  using key = std::tuple<std::string_view, std::string_view, std::string>;

  // Builds the index from the children the rule already has. usable_ stays false, and the caller
  // falls back on the linear walk, if the patterns disagree on sorting, if nothing is sorted, if a
  // child is not an input section, or if the children are out of key order.
  explicit sorted_children(wild_statement *wild) : wild_(wild) {
    bool sorted = wild->section_list != nullptr && wild->section_list->sorted;
    for (section_pattern *p = wild->section_list; p != nullptr; p = p->next)
      if (p->sorted != sorted) return;
    by_name_ = sorted;
    if (!wild->filenames_sorted && !by_name_) return;
    for (statement_header *h = wild->children.head; h != nullptr; h = h->next) {
      if (h->kind != STATEMENT_INPUT_SECTION) return;
      auto *existing = reinterpret_cast<input_section_statement *>(h);
      key k = key_of(existing->section, existing->file);
      if (!last_.empty() && k < std::prev(last_.end())->first) return;
      // A later child with the same key overwrites the earlier one, so the map holds the last
      // section of each key, which is the one a new equal section must follow.
      last_[std::move(k)] = existing;
    }
    usable_ = true;
  }

  // The link before which the section goes, or none to append; false
  // when the walk must answer.
  bool insertion_point(tarn_section *section, input_statement *file, statement_header ***point) {
    if (!usable_) return false;
    // The key and the iterator are kept as members for placed(), which has to be called before
    // insertion_point is asked about another section.
    pending_key_ = key_of(section, file);
    // upper_bound finds the first greater key, so the entry before it holds the last section that
    // is not greater. With .a.1 and .a.3 placed, .a.2 finds .a.3 and takes the link after .a.1;
    // with no smaller or equal key, the link is the head of the list.
    pending_after_ = last_.upper_bound(pending_key_);
    statement_header **link = pending_after_ == last_.begin()
                                  ? &wild_->children.head
                                  : &std::prev(pending_after_)->second->header.next;
    // The list may have been changed without placed() being told. If the statement at the link is
    // not an input section with a greater key, the index no longer describes the list and is
    // switched off for the rest of the rule.
    if (*link != nullptr) {
      auto *next = reinterpret_cast<input_section_statement *>(*link);
      if ((*link)->kind != STATEMENT_INPUT_SECTION ||
          !(pending_key_ < key_of(next->section, next->file)))
        return usable_ = false;
    }
    *point = *link != nullptr ? link : nullptr;
    return true;
  }

  // The statement just placed, for the section that insertion_point was
  // last asked about: after every one of its key.
  void placed(statement_header *statement) {
    if (!usable_) return;
    auto *made = reinterpret_cast<input_section_statement *>(statement);
    // The entry before the iterator is never greater than the pending key, so if it is not less
    // either, the keys are equal and the new statement becomes the last of that key. Otherwise a
    // new entry goes in, with the iterator as the exact hint.
    if (pending_after_ != last_.begin() && !(std::prev(pending_after_)->first < pending_key_))
      std::prev(pending_after_)->second = made;
    else
      last_.emplace_hint(pending_after_, std::move(pending_key_), made);
  }

 private:
  // The file parts are views of the names held by the inputs and archives, so those must outlive
  // the map; the section key is built fresh and owned. A part the rule does not sort by stays
  // empty in every key and so never decides.
  key key_of(const tarn_section *section, const input_statement *file) const {
    std::string_view by_file, by_member;
    if (wild_->filenames_sorted) {
      by_file = sort_key(file);
      by_member = file->filename != nullptr ? file->filename : "";
    }
    return key(by_file, by_member, by_name_ ? section_name_key(section->name) : std::string());
  }

  wild_statement *wild_;
  bool by_name_ = false;
  bool usable_ = false;
  std::map<key, input_section_statement *> last_;
  key pending_key_;
  std::map<key, input_section_statement *>::iterator pending_after_;
};

// What place_matching_section is handed for one rule.
struct placement {
  output_section_statement *output_statement;
  sorted_children *sorted;
};

// Callback of the mapping pass, run once for each section and matching pattern. It finds the place
// in the rule's children and lets add_section decide whether a statement is made at all, so both
// branches below have to cope with getting none.
void place_matching_section(wild_statement *wild, section_pattern *pattern, tarn_section *section,
                            input_statement *file, void *data) {
  auto *where = static_cast<placement *>(data);
  output_section_statement *output_statement = where->output_statement;
  if (unique_section_p(section->name)) return;
  // The mark is set before any placement is tried, so it also reaches a section that an earlier
  // rule has placed, which add_section then leaves where it is.
  if (wild->keep_sections) section->flags |= TARN_SEC_KEEP;
  // Such a section goes to an output section of its own group. It is appended there, and neither
  // the rule's sort order nor its index applies.
  if (keeps_group_apart(section) && rules_keep_groups_apart()) {
    output_section_statement *own = group_output_section(output_statement, section);
    add_section(&own->children, section, own, file);
    return;
  }
  statement_header **point;
  if (!where->sorted->insertion_point(section, file, &point))
    point = sorted_insertion_point(wild, pattern, section, file);
  if (point == nullptr) {
    // The tail is the address of a null link until something is appended, so testing it after the
    // call tells whether add_section made a statement or turned the section away as discarded or
    // already placed.
    statement_header **tail = wild->children.tail;
    add_section(&wild->children, section, output_statement, file);
    if (*tail != nullptr) where->sorted->placed(*tail);
    return;
  }
  // add_section appends to the list it is given, so for an insertion in the middle the statement
  // is made on a scratch list and then linked in at the point found.
  statement_list scratch;
  list_init(&scratch);
  add_section(&scratch, section, output_statement, file);
  if (scratch.head == nullptr) return;  // discarded
  statement_header *made = scratch.head;
  insert_before(point, &scratch, &wild->children);
  where->sorted->placed(made);
}

// The wildcard matcher returns 0 for a match, as strcmp does, so both branches compare with 0.
// Plain names skip the matcher.
bool name_matches(const char *pattern, const char *name) {
  return has_wildcard(pattern) ? wildcard_match(pattern, name, 0) == 0
                               : strcmp(pattern, name) == 0;
}

// An exclusion applies if it matches either the input's own name or the name of the archive that
// contains it, so one pattern can exclude all members of an archive.
bool excluded_file(const section_pattern *pattern, const input_statement *file) {
  const char *archive = nullptr;
  if (file->descriptor != nullptr && file->descriptor->containing_archive != nullptr)
    archive = file->descriptor->containing_archive->file_name;
  for (name_list *exclude = pattern->exclude_files; exclude != nullptr; exclude = exclude->next) {
    if (file->filename != nullptr && name_matches(exclude->name, file->filename)) return true;
    if (archive != nullptr && name_matches(exclude->name, archive)) return true;
  }
  return false;
}

// Each input's sections that no rule of the mapping pass has placed yet,
// in section order. Sections are never unplaced during the pass, so a list
// only shrinks; it is taken again if the input's section count changes.
// The names are numbered, so that a rule asks each of its patterns about
// a name once and not once per input that has a section of that name.
class unplaced_sections {
 public:
  struct entry {
    tarn_section *section;
    input_statement *file;
    uint32_t name;  // number of the section's name
  };

  // Gives the list that the rules for this input share and shrink. A changed section count means
  // that sections came or went after the list was taken, so it is rebuilt from those still
  // unplaced.
  std::vector<entry> &of(input_statement *file) {
    const tarn_descriptor *d = file->descriptor;
    auto [at, added] = files_.try_emplace(d);
    list &l = at->second;
    if (added || l.section_count != d->section_count) {
      l.section_count = d->section_count;
      l.entries.clear();
      take(file, l.entries);
    }
    return l.entries;
  }

  // The unplaced sections of every input that a rule for all files walks,
  // in its order, in one array: taken once, since no input loads now.
  bool all_taken() const { return all_taken_; }
  void take_for_all(input_statement *file) { take(file, all_); }
  // Asking for the array marks it as taken, so it has to be filled through take_for_all before the
  // first call; all_unplaced keeps that order.
  std::vector<entry> &all() {
    all_taken_ = true;
    return all_;
  }

  // The same inputs' sections, placed or not, with the places of each name
  // in that list: a rule whose patterns are names, or names followed by
  // "*", finds its sections there without asking about every other name.
  // `walk_files` calls its argument with each input in walk order.
  // Taken again when the inputs' section counts have changed.
  template <typename Walk>
  const std::vector<entry> &every(Walk walk_files) {
    if (every_taken_) {
      size_t count = 0;
      for (const input_statement *file : walked_) count += size_t(file->descriptor->section_count);
      if (count == every_.size()) return every_;
    }
    every_.clear();
    first_place_.clear();
    places_.clear();
    sorted_names_.clear();
    walked_.clear();
    size_t count = 0;
    walk_files([&](input_statement *file) { count += size_t(file->descriptor->section_count); });
    every_.reserve(count);
    names_.reserve(names_.size() + count);
    walk_files([&](input_statement *file) {
      walked_.push_back(file);
      for (tarn_section *s = file->descriptor->sections; s != nullptr; s = s->next)
        every_.push_back(entry{s, file, name_number(s->name)});
    });
    every_taken_ = true;
    // The places by name, each name's run in one array: counted, then filled.
    first_place_.assign(names_.size() + 1, 0);
    // Counts go one slot to the right, so that summing them turns each slot into the start of its
    // name's run. Names 0, 1, 0 give counts 0, 2, 1 and starts 0, 2, 3; the places become 0, 2 for
    // name 0 and 1 for name 1.
    for (const entry &e : every_) ++first_place_[e.name + 1];
    for (size_t n = 1; n < first_place_.size(); ++n) first_place_[n] += first_place_[n - 1];
    places_.resize(every_.size());
    std::vector<uint32_t> filled(first_place_.begin(), first_place_.end() - 1);
    for (uint32_t i = 0; i < every_.size(); ++i) places_[filled[every_[i].name]++] = i;
    // The numbering is shared with the unplaced lists and may hold names that have no section in
    // this array. Their runs are empty, and they are left out of the prefix search.
    for (const auto &[name, number] : names_)
      if (first_place_[number] != first_place_[number + 1])
        sorted_names_.emplace_back(name, number);
    std::sort(sorted_names_.begin(), sorted_names_.end());
    return every_;
  }

  // The places in every() of the sections the rule's patterns match, in
  // list order; false when a pattern is of another kind.
  bool candidates(const wild_statement *wild, std::vector<uint32_t> &places) const {
    if (wild->section_list == nullptr) return false;
    places.clear();
    auto add = [&](uint32_t number) {
      // A name numbered after the index was built has no run in it, and reading one would go past
      // the end of first_place_.
      if (number + 1 >= first_place_.size()) return;
      places.insert(places.end(), places_.begin() + first_place_[number],
                    places_.begin() + first_place_[number + 1]);
    };
    for (section_pattern *p = wild->section_list; p != nullptr; p = p->next) {
      if (p->name == nullptr) return false;
      std::string_view name = p->name;
      if (!has_wildcard(p->name)) {
        auto found = names_.find(name);
        if (found != names_.end()) add(found->second);
        continue;
      }
      // Only a pattern whose first special character is also its last character reduces to a
      // prefix: ".text.*" does, ".t*xt" does not. A final "?" passes too and yields more names
      // than it matches, which the later name test sorts out.
      if (name.find_first_of("?*[\\") != name.size() - 1) return false;
      std::string_view prefix = name.substr(0, name.size() - 1);
      // Names with a common prefix are neighbours in sorted order, so the search starts at the
      // first name not less than the prefix and stops at the first that does not begin with it.
      // The number 0 puts the search pair before any entry of an equal name.
      auto at = std::lower_bound(sorted_names_.begin(), sorted_names_.end(),
                                 std::pair<std::string_view, uint32_t>(prefix, 0));
      for (; at != sorted_names_.end() && at->first.substr(0, prefix.size()) == prefix; ++at)
        add(at->second);
    }
    // The places were gathered pattern by pattern. Sorting brings back the order of the input
    // walk, and removing duplicates keeps a section whose name suits two patterns from being
    // visited twice.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return true;
  }

  // A new rule: its patterns have answered nothing yet.
  void begin_rule(const wild_statement *wild) {
    rule_ = wild;
    answers_.clear();
    any_.clear();
    for (section_pattern *p = wild->section_list; p != nullptr; p = p->next) answers_.emplace_back();
  }

  // Whether any pattern of the rule matches the section's name.
  bool rule_matches(const entry &e) {
    // Names may be numbered while a rule is running, as further inputs are taken, so the table
    // grows on demand and the new slots start as unknown.
    if (e.name >= any_.size()) any_.resize(names_.size(), unknown);
    if (any_[e.name] == unknown) {
      size_t index = 0;
      bool found = false;
      for (section_pattern *p = rule_->section_list; p != nullptr && !found; p = p->next, ++index)
        found = matches(index, p, e);
      any_[e.name] = found;
    }
    return any_[e.name] != 0;
  }

  // Whether the rule's pattern number `index` matches the section's name.
  bool matches(size_t index, const section_pattern *p, const entry &e) {
    if (p->name == nullptr) return true;
    std::vector<signed char> &known = answers_[index];
    if (e.name >= known.size()) known.resize(names_.size(), unknown);
    if (known[e.name] == unknown) known[e.name] = name_matches(p->name, e.section->name);
    return known[e.name] != 0;
  }

 private:
  static constexpr signed char unknown = -1;

  // Numbers run from 0 without gaps, because a new name gets the size of the map before it goes
  // in; that lets the number serve as an index into the answer tables.
  uint32_t name_number(const char *name) {
    auto [at, added] = names_.try_emplace(name, uint32_t(names_.size()));
    return at->second;
  }

  // A link-once duplicate already points at the absolute section, so it is left out here just like
  // a section that a rule has placed.
  void take(input_statement *file, std::vector<entry> &entries) {
    for (tarn_section *s = file->descriptor->sections; s != nullptr; s = s->next)
      if (s->output_section == nullptr) entries.push_back(entry{s, file, name_number(s->name)});
  }

  struct list {
    int section_count = 0;
    std::vector<entry> entries;
  };
  std::unordered_map<const tarn_descriptor *, list> files_;
  std::vector<entry> all_;
  bool all_taken_ = false;
  std::vector<entry> every_;
  std::vector<input_statement *> walked_;  // the inputs of every_
  bool every_taken_ = false;
  std::vector<uint32_t> places_;       // in every_, by name number
  std::vector<uint32_t> first_place_;  // of each name number in places_, and the end
  std::vector<std::pair<std::string_view, uint32_t>> sorted_names_;  // of every_, and numbers
  std::unordered_map<std::string_view, uint32_t> names_;  // the names live in the inputs
  const wild_statement *rule_ = nullptr;
  std::vector<std::vector<signed char>> answers_;  // by pattern, then by name number
  std::vector<signed char> any_;                   // of the whole rule, by name number
};

// The mapping pass can pass over sections already placed: placing them
// again changes nothing, and a link has many more of them than patterns.
struct wild_walk {
  wild_callback callback;
  void *data;
  bool unplaced_only;
  unplaced_sections *unplaced;  // null: the sections are read from each input's list
};

// Calls back once for each pattern that matches, so a section may be reported several times for
// one rule; a callback that places sections must accept that. A rule without patterns reports the
// section once, with a null pattern.
void walk_wild_section(wild_statement *wild, tarn_section *s, input_statement *file,
                       const wild_walk &walk) {
  if (wild->section_list == nullptr) {
    walk.callback(wild, nullptr, s, file, walk.data);
    return;
  }
  for (section_pattern *p = wild->section_list; p != nullptr; p = p->next) {
    if (p->name != nullptr && !name_matches(p->name, s->name)) continue;
    if (!excluded_file(p, file)) walk.callback(wild, p, s, file, walk.data);
  }
}

// The same walk over a list of unplaced sections; sections placed now
// drop out of the list for the rules after this one.
void walk_unplaced(wild_statement *wild, std::vector<unplaced_sections::entry> &sections,
                   const wild_walk &walk) {
  unplaced_sections &unplaced = *walk.unplaced;
  size_t kept = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    unplaced_sections::entry e = sections[i];
    // Only this rule's callbacks place sections now, and only those its
    // patterns match: the others stay without being looked at.
    if (wild->section_list != nullptr && !unplaced.rule_matches(e)) {
      sections[kept++] = e;
      continue;
    }
    tarn_section *s = e.section;
    // The same section can stand in both the per-input list and the common one. If a rule placed
    // it through the other list, it is dropped from this one now.
    if (s->output_section != nullptr) continue;
    if (wild->section_list == nullptr) {
      walk.callback(wild, nullptr, s, e.file, walk.data);
    } else {
      size_t index = 0;
      for (section_pattern *p = wild->section_list; p != nullptr; p = p->next, ++index)
        if (unplaced.matches(index, p, e) && !excluded_file(p, e.file))
          walk.callback(wild, p, s, e.file, walk.data);
    }
    // A callback may decline a section, as place_matching_section does for unique ones; it then
    // stays in the list for later rules.
    if (s->output_section == nullptr) sections[kept++] = e;
  }
  sections.resize(kept);
}

void walk_wild_file_sections(wild_statement *wild, input_statement *file, const wild_walk &walk) {
  if (file->just_symbols || file->descriptor == nullptr) return;
  if (walk.unplaced_only && walk.unplaced != nullptr) {
    walk_unplaced(wild, walk.unplaced->of(file), walk);
    return;
  }
  for (tarn_section *s = file->descriptor->sections; s != nullptr; s = s->next) {
    if (walk.unplaced_only && s->output_section != nullptr) continue;
    walk_wild_section(wild, s, file, walk);
  }
}

// For an archive only the members with user_data count: add_loaded_file sets it, so members that
// were never brought into the link are passed over.
void walk_wild_file(wild_statement *wild, input_statement *file, const wild_walk &walk) {
  tarn_descriptor *d = file->descriptor;
  if (d != nullptr && d->format == TARN_FORMAT_ARCHIVE) {
    for (tarn_descriptor *member = tarn_next_archive_member(d, nullptr); member != nullptr;
         member = tarn_next_archive_member(d, member))
      if (member->user_data != nullptr)
        walk_wild_file_sections(wild, static_cast<input_statement *>(member->user_data), walk);
    return;
  }
  walk_wild_file_sections(wild, file, walk);
}

// The inputs walk_wild_file visits for every loaded input, in its order.
template <typename Take>
void for_each_walked_file(Take take) {
  for (auto *f = reinterpret_cast<input_statement *>(loaded_file_chain.head); f != nullptr;
       f = next_loaded(f)) {
    std::vector<input_statement *> files;
    tarn_descriptor *d = f->descriptor;
    if (d != nullptr && d->format == TARN_FORMAT_ARCHIVE) {
      for (tarn_descriptor *member = tarn_next_archive_member(d, nullptr); member != nullptr;
           member = tarn_next_archive_member(d, member))
        if (member->user_data != nullptr)
          files.push_back(static_cast<input_statement *>(member->user_data));
    } else {
      files.push_back(f);
    }
    for (input_statement *file : files)
      if (!file->just_symbols && file->descriptor != nullptr) take(file);
  }
}

// What walk_wild_file visits for every loaded input, in its order.
std::vector<unplaced_sections::entry> &all_unplaced(unplaced_sections &unplaced) {
  if (unplaced.all_taken()) return unplaced.all();
  for_each_walked_file([&](input_statement *file) { unplaced.take_for_all(file); });
  return unplaced.all();
}

// The walk of a rule for all files over the sections its patterns match,
// in the order of the whole walk; false when the patterns do not allow it.
bool walk_matching(wild_statement *wild, const wild_walk &walk) {
  // Requires a rule without a file name and a walk that carries the cache. When false is returned
  // no callback has run yet, so the caller can start another walk without reporting a section
  // twice.
  unplaced_sections &unplaced = *walk.unplaced;
  const std::vector<unplaced_sections::entry> &every =
      unplaced.every([](auto take) { for_each_walked_file(take); });
  std::vector<uint32_t> places;
  if (!unplaced.candidates(wild, places)) return false;
  for (uint32_t place : places) {
    const unplaced_sections::entry &e = every[place];
    // The array also holds placed sections, and earlier rules go on placing more, so the test is
    // made at the moment of the visit and not when the array is built.
    if (walk.unplaced_only && e.section->output_section != nullptr) continue;
    // Each section is asked here once a rule: no answers to keep.
    for (section_pattern *p = wild->section_list; p != nullptr; p = p->next)
      if (name_matches(p->name, e.section->name) && !excluded_file(p, e.file))
        walk.callback(wild, p, e.section, e.file, walk.data);
  }
  return true;
}

// Chooses the cheapest walk that gives the same order: the name index, then the common unplaced
// list, then the chain of loaded inputs. The second serves only walks that skip placed sections,
// since those have left the list.
void walk_wild_files(wild_statement *wild, const wild_walk &walk) {
  if (wild->filename == nullptr && walk.unplaced != nullptr && walk_matching(wild, walk)) return;
  if (wild->filename == nullptr && walk.unplaced_only && walk.unplaced != nullptr) {
    walk_unplaced(wild, all_unplaced(*walk.unplaced), walk);
    return;
  }
  if (wild->filename == nullptr) {
    for (auto *f = reinterpret_cast<input_statement *>(loaded_file_chain.head); f != nullptr;
         f = next_loaded(f))
      walk_wild_file(wild, f, walk);
  } else if (has_wildcard(wild->filename)) {
    for (auto *f = reinterpret_cast<input_statement *>(loaded_file_chain.head); f != nullptr;
         f = next_loaded(f))
      if (f->filename != nullptr && wildcard_match(wild->filename, f->filename, WILDCARD_PATH) == 0)
        walk_wild_file(wild, f, walk);
  } else {
    // A plain file name is resolved by lookup, which creates and loads the input if it is not
    // known yet; open_input_files looks such names up as well, during loading.
    input_statement *f = lookup_input_file(wild->filename);
    if (f != nullptr) walk_wild_file(wild, f, walk);
  }
}

// Output sections are created at the first statement that needs one, and the null test covers
// statements that stand outside any output section.
void set_output_section(output_section_statement *os) {
  if (os != nullptr && os->section == nullptr) init_output_section(os);
}

}  // namespace

// Handles a single statement, so the caller has to pass the statements in script order: a target
// statement affects only an output statement that comes after it.
void open_output_statements(statement_header *statement) {
  switch (statement->kind) {
    case STATEMENT_TARGET:
      current_target = reinterpret_cast<target_statement *>(statement)->target;
      break;
    case STATEMENT_OUTPUT: {
      // There is one output for each link; opening a second would replace the descriptor and the
      // hash table that other phases already use.
      if (knit_config.output != nullptr) KNIT_INTERNAL_ERROR();
      tarn_descriptor *output = open_output(reinterpret_cast<output_statement *>(statement)->name);
      knit_config.output = output;
      emul_set_output_arch();
      set_flag(output, TARN_DEMAND_PAGED, knit_config.demand_paged && !link_info.relocatable);
      set_flag(output, TARN_READ_ONLY_TEXT, knit_config.text_read_only);
      set_flag(output, TARN_TRADITIONAL_FORMAT, link_info.traditional_format);
      break;
    }
    default:
      break;
  }
}

tarn_descriptor *open_output(const char *name) {
  // An explicitly chosen target wins, then a script target that differs from the default, then the
  // target of the first object input, and the default comes last.
  if (knit_config.output_target == nullptr) {
    if (current_target != nullptr &&
        strcmp(current_target, knit_config.default_output_target) != 0)
      knit_config.output_target = current_target;
    else if (const char *first = first_input_target(); first != nullptr)
      knit_config.output_target = first;
    else
      knit_config.output_target = knit_config.default_output_target;
  }
  // The byte order is applied after the target is settled, because choose_endian_target starts
  // from the name chosen above and may replace it.
  if (knit_config.endian_choice != 0) choose_endian_target();

  tarn_descriptor *output =
      tarn_open_for_write_as(prepare_output_file(name), name, knit_config.output_target);
  if (output == nullptr) {
    if (tarn_last_error() == TARN_ERR_BAD_TARGET)
      error_msg(_("%P%F: target %s not found\n"), knit_config.output_target);
    error_msg(_("%P%F: cannot open output file %s: %E\n"), name);
  }
  if (!tarn_declare_format(output, TARN_FORMAT_OBJECT))
    error_msg(_("%P%F:%s: can not make object file: %E\n"), name);
  if (!output->target->set_arch_mach(output, output_architecture, output_machine))
    error_msg(_("%P%F:%s: can not set architecture: %E\n"), name);
  // The output's target makes the hash table, so from here on symbols can be added; add_undefined
  // tests for an open output for the same reason.
  link_info.hash = output->target->link_hash_table_create(output);
  if (link_info.hash == nullptr) error_msg(_("%P%F: can not create link hash table: %E\n"));
  tarn_set_small_data_limit(output, knit_config.small_data_size);
  return output;
}

// Walks the tree in script order and loads each real input under the target in force at that
// point. force is set inside groups and asks for archives to be searched again although they were
// loaded before.
void open_input_files(statement_header *first, bool force) {
  for (statement_header *s = first; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STATEMENT_OUTPUT_SECTION:
        open_input_files(reinterpret_cast<output_section_statement *>(s)->children.head, force);
        break;
      case STATEMENT_INPUT_FILE: {
        auto *file = reinterpret_cast<input_statement *>(s);
        if (!file->real) break;
        file->target = current_target;
        // Clearing the mark lets load_symbols search the archive for symbols that became undefined
        // since the last pass. A whole archive has given all its members already, and objects must
        // not be added twice.
        if (force && !file->whole_archive && file->loaded && file->descriptor != nullptr &&
            file->descriptor->format == TARN_FORMAT_ARCHIVE)
          file->loaded = false;
        statement_list made;
        list_init(&made);
        if (!load_symbols(file, &made)) knit_config.make_executable = false;
        // If the input was a script, its statements are spliced in right behind the input
        // statement, so this loop reaches them next and loads the files they name, in place.
        if (made.head != nullptr) {
          *made.tail = s->next;
          s->next = made.head;
        }
        break;
      }
      case STATEMENT_WILD: {
        auto *wild = reinterpret_cast<wild_statement *>(s);
        // Naming a file in a section rule is enough to bring it into the link, even if it is not
        // among the listed inputs.
        if (wild->filename != nullptr && !has_wildcard(wild->filename))
          lookup_input_file(wild->filename);
        open_input_files(wild->children.head, force);
        break;
      }
      case STATEMENT_TARGET:
        current_target = reinterpret_cast<target_statement *>(s)->target;
        break;
      case STATEMENT_GROUP: {
        auto *group = reinterpret_cast<group_statement *>(s);
        tarn_link_hash_entry *tail;
        // The members of a group may need each other in either direction. The passes repeat until
        // one leaves the tail of the undefined list where it was, so the group is searched at
        // least once and an idle pass ends the loop.
        do {
          tail = link_info.hash->undefined_tail;
          open_input_files(group->children.head, true);
        } while (tail != link_info.hash->undefined_tail);
        break;
      }
      case STATEMENT_CONSTRUCTORS:
        open_input_files(constructor_list.head, force);
        break;
      default:
        break;
    }
  }
}

// Probes for an archive, then for an object, and only then considers a script. The emulation is
// asked before each of the two outcomes and may take the file over, in which case nothing more is
// done here.
bool load_symbols(input_statement *file, statement_list *place) {
  if (file->loaded) return true;
  open_input_file(file);
  tarn_descriptor *descriptor = file->descriptor;
  const char **candidates = nullptr;
  bool archive = tarn_probe_format(descriptor, TARN_FORMAT_ARCHIVE);
  bool object =
      !archive && tarn_probe_format_matches(descriptor, TARN_FORMAT_OBJECT, &candidates);
  if (archive || object) {
    if (emul_recognized_file(file)) return true;
    if (object) {
      // Chaining comes before the symbols are added, so link-once duplicates are already marked as
      // dropped when the target reads this object's symbols.
      add_loaded_file(file);
      if (knit_config.trace_files || knit_config.verbose) info_msg("%I\n", file);
    } else if (file->whole_archive) {
      return load_whole_archive(file);
    }
  } else {
    // The probe's error is saved at once, because the emulation hook called next may set another.
    tarn_error_code error = tarn_last_error();
    if (emul_unrecognized_file(file)) return true;
    if (error == TARN_ERR_AMBIGUOUS) report_unrecognized(file, candidates);
    // Only a caller that supplies a list for the statements can accept a script. A lookup by name
    // passes null, so an unrecognised file is an error there.
    if (error != TARN_ERR_NOT_RECOGNIZED || place == nullptr)
      error_msg(_("%F%B: file not recognized: %E\n"), descriptor);
    read_as_script(file, place);
    file->loaded = true;
    return true;
  }
  if (!descriptor->target->link_add_symbols(descriptor, &link_info))
    error_msg(_("%F%B: could not read symbols: %E\n"), descriptor);
  file->loaded = true;
  return true;
}

input_statement *lookup_input_file(const char *name) {
  input_statement *file = nullptr;
  for (statement_header *s = input_file_chain.head; s != nullptr;) {
    auto *candidate = reinterpret_cast<input_statement *>(s);
    // A null name matches no existing input, so it falls through to making a new one.
    if (name != nullptr && candidate->filename != nullptr &&
        strcmp(candidate->filename, name) == 0) {
      file = candidate;
      break;
    }
    s = reinterpret_cast<statement_header *>(candidate->next_input);
  }
  if (file == nullptr)
    file = new_input_file(name, INPUT_FILE, knit_config.default_output_target, false);
  // An input that is loaded, not real or without a name is returned as it is; anything else is
  // loaded now, before the caller sees it.
  if (file->loaded || !file->real || file->filename == nullptr) return file;
  return load_symbols(file, nullptr) ? file : nullptr;
}

// Puts the input on two chains: the statement chain that the wild rules walk, and the descriptor
// chain of link_info. It may run only once for each descriptor.
void add_loaded_file(input_statement *file) {
  *loaded_file_chain.tail = as_header(file);
  loaded_file_chain.tail = reinterpret_cast<statement_header **>(&file->next_loaded);
  tarn_descriptor *descriptor = file->descriptor;
  // The first input, or a list that has been emptied, starts the chain again at its head.
  if (inputs.input_tail == nullptr || link_info.input_list == nullptr)
    inputs.input_tail = &link_info.input_list;
  // A descriptor that is chained already has a successor, unless it is the last one, whose null
  // link is then what input_tail points at. The two tests together catch both cases, and the first
  // one keeps the output out of its own inputs.
  if (descriptor == knit_config.output || descriptor->link_next != nullptr ||
      inputs.input_tail == &descriptor->link_next)
    KNIT_INTERNAL_ERROR();
  *inputs.input_tail = descriptor;
  inputs.input_tail = &descriptor->link_next;
  // The walks go from an archive member's descriptor back to its input statement through this
  // pointer.
  descriptor->user_data = file;
  tarn_set_small_data_limit(descriptor, knit_config.small_data_size);
  tarn_map_over_sections(descriptor, section_already_linked, file);
}

// The name is copied and put right behind the entry root, so names stand in the reverse of the
// order in which they were added. Before the output is open there is no hash table, and the name
// waits for place_undefineds.
void add_undefined(const char *name) {
  auto *cell = static_cast<tarn_link_root *>(statement_alloc(sizeof(tarn_link_root)));
  cell->name = statement_strdup(name);
  cell->next = inputs.entry_root.next;
  inputs.entry_root.next = cell;
  if (knit_config.output != nullptr) insert_undefined(cell->name);
}

void insert_undefined(const char *name) {
  tarn_link_hash_entry *entry = tarn_link_hash_lookup(link_info.hash, name, true, false, true);
  if (entry == nullptr) error_msg(_("%P%F: tarn_link_hash_lookup failed: %E\n"));
  // Only a name the table did not know becomes undefined; one that an input has already defined or
  // referred to keeps its state. The null descriptor records that no input made the reference.
  if (entry->kind == TARN_LINK_NEW) {
    entry->kind = TARN_LINK_UNDEFINED;
    entry->u.undefined.descriptor = nullptr;
    tarn_link_hash_add_undefined(link_info.hash, entry);
  }
}

void place_undefineds() {
  for (tarn_link_root *cell = inputs.entry_root.next; cell != nullptr; cell = cell->next)
    insert_undefined(cell->name);
}

// The entry name is filled in at each call, so a later change of the entry symbol is seen. Without
// an entry the chain starts at the first "-u" name, and the result is null if there is none.
tarn_link_root *link_roots() {
  inputs.entry_root.name = knit_config.entry_symbol;
  return inputs.entry_root.name != nullptr ? &inputs.entry_root : inputs.entry_root.next;
}

// Must run before the first input is chained, since the link-once check looks names up in this
// table; the matching free belongs after the last one.
void already_linked_table_init() {
  if (!tarn_hash_table_init_sized(&inputs.already_linked, new_already_linked_entry,
                                  ALREADY_LINKED_BUCKETS))
    error_msg(_("%P%F: Failed to create hash table\n"));
}

void already_linked_table_free() { tarn_hash_table_release(&inputs.already_linked); }

// Visits sections whether or not they are placed, and without the cache, so it can be used outside
// the mapping pass.
void walk_wild(wild_statement *wild, wild_callback callback, void *data) {
  walk_wild_files(wild, wild_walk{callback, data, false, nullptr});
}

namespace {

void map_statements(statement_header *first, const char *target,
                    output_section_statement *output_statement, unplaced_sections &unplaced) {
  // Passes each statement the output section it stands in. Statements that produce output create
  // that section, while a wild rule leaves this to add_section, so a rule that matches nothing
  // creates no section.
  for (statement_header *s = first; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STATEMENT_OUTPUT_SECTION: {
        auto *os = reinterpret_cast<output_section_statement *>(s);
        map_statements(os->children.head, target, os, unplaced);
        break;
      }
      case STATEMENT_ASSIGNMENT:
        set_output_section(output_statement);
        init_sections_in_expression(reinterpret_cast<assignment_statement *>(s)->expression);
        break;
      case STATEMENT_INPUT_FILE:
      case STATEMENT_INPUT_SECTION:
      case STATEMENT_OBJECT_SYMBOLS:
      case STATEMENT_FILL:
      case STATEMENT_DATA:
      case STATEMENT_RELOC:
      case STATEMENT_PADDING:
        set_output_section(output_statement);
        break;
      case STATEMENT_ADDRESS: {
        auto *address = reinterpret_cast<address_statement *>(s);
        // The address belongs to the section it names, which need not be the one being walked; the
        // section is created even if no input goes into it.
        output_section_statement *os = output_section_lookup(address->section_name);
        set_output_section(os);
        os->address = address->address;
        break;
      }
      case STATEMENT_WILD: {
        auto *wild = reinterpret_cast<wild_statement *>(s);
        // The remembered pattern answers still belong to the previous rule and are cleared before
        // this one walks.
        unplaced.begin_rule(wild);
        sorted_children sorted(wild);
        placement where{output_statement, &sorted};
        // A rule that keeps its sections has to see those already placed as well, because it must
        // still set the keep flag on them; any other rule can skip them.
        walk_wild_files(wild, wild_walk{place_matching_section, &where, !wild->keep_sections,
                                        &unplaced});
        // The first rule that names COMMON settles where common symbols go, and the loop condition
        // leaves that choice alone for every later rule.
        for (section_pattern *p = wild->section_list;
             default_common_section == nullptr && p != nullptr; p = p->next)
          if (p->name != nullptr && strcmp(p->name, "COMMON") == 0)
            default_common_section = output_statement;
        break;
      }
      case STATEMENT_TARGET:
        target = reinterpret_cast<target_statement *>(s)->target;
        break;
      case STATEMENT_GROUP:
        map_statements(reinterpret_cast<group_statement *>(s)->children.head, target,
                       output_statement, unplaced);
        break;
      case STATEMENT_CONSTRUCTORS:
        map_statements(constructor_list.head, target, output_statement, unplaced);
        break;
      case STATEMENT_INVALID:
        KNIT_INTERNAL_ERROR();
      default:
        break;
    }
  }
}

}  // namespace

void map_input_to_output_sections(statement_header *first, const char *target,
                                  output_section_statement *output_statement) {
  unplaced_sections unplaced;
  map_statements(first, target, output_statement, unplaced);
}

// Takes excluded sections out of the output descriptor, while their statements stay in the tree
// with a null section. Anything that walks the statements afterwards has to allow for that null.
void strip_excluded_output_sections() {
  tarn_descriptor *output = knit_config.output;
  for (statement_header *h = output_section_chain.head; h != nullptr;) {
    auto *os = reinterpret_cast<output_section_statement *>(h);
    h = reinterpret_cast<statement_header *>(os->next_output);
    tarn_section *section = os->section;
    if (section == nullptr || (section->flags & TARN_SEC_EXCLUDE) == 0) continue;
    os->section = nullptr;
    for (tarn_section **link = &output->sections; *link != nullptr; link = &(*link)->next) {
      if (*link != section) continue;
      *link = section->next;
      // When the last section goes, the tail has to step back to the link that now ends the list,
      // or the next append would write into the removed section.
      if (output->section_tail == &section->next) output->section_tail = link;
      --output->section_count;
      break;
    }
  }
}

// Makes the input-section statement and merges the section's properties into its output section,
// unless the section is discarded or has been placed before. The caller can tell from its list
// whether a statement was made.
void add_section(statement_list *children, tarn_section *section,
                 output_section_statement *output_statement, input_statement *file) {
  const bool relocatable = link_info.relocatable != 0;
  const uint32_t flags = section->flags;
  // Excluded sections are dropped from a final link; a relocatable link drops only the excluded
  // ones with debugging data. The discard output section and stripping remove their sections in
  // both kinds of link.
  bool discard = ((flags & TARN_SEC_EXCLUDE) != 0 &&
                  ((flags & TARN_SEC_DEBUGGING) != 0 || !relocatable)) ||
                 strcmp(output_statement->name, "/DISCARD/") == 0 ||
                 ((link_info.strip == TARN_STRIP_DEBUGGER || link_info.strip == TARN_STRIP_ALL) &&
                  (flags & TARN_SEC_DEBUGGING) != 0);
  if (discard) {
    // A section that another rule has placed stays placed; only an unplaced one is marked as
    // dropped, so no later rule can pick it up.
    if (section->output_section == nullptr) section->output_section = &tarn_absolute_section;
    return;
  }
  if (section->output_section != nullptr) return;

  set_output_section(output_statement);
  tarn_section *out = output_statement->section;
  // The first input sets the flags without comparison, since there are no earlier inputs to agree
  // with; later ones go through the reconciling below.
  const bool first = (out->state & TARN_SEC_STATE_HAS_INPUT) == 0;
  out->state |= TARN_SEC_STATE_HAS_INPUT;

  auto *statement = new_statement_of<input_section_statement>(STATEMENT_INPUT_SECTION, children);
  statement->section = section;
  statement->file = file;
  section->output_section = out;

  uint32_t added = flags & ~TARN_SEC_NEVER_LOAD;
  // A final link has resolved the duplicates, whereas the output of a relocatable link still needs
  // these flags when it is linked again.
  if (!relocatable) added &= ~(TARN_SEC_LINK_ONCE | TARN_SEC_LINK_DUPLICATES);
  constexpr uint32_t merge_bits = TARN_SEC_MERGE | TARN_SEC_STRINGS;
  if (!first) {
    // Together with the clearing further down, the output is read-only only if all its inputs are:
    // after read-only then writable the flag is off, and a third, read-only input does not bring
    // it back.
    if ((out->flags & TARN_SEC_READONLY) == 0) added &= ~TARN_SEC_READONLY;
    // Merging needs the same merge flags and entry size throughout. With entry size 1 in place and
    // 4 arriving, the bits go from both sides; a later mergeable input then differs from the
    // output's cleared bits, so merging stays off.
    if (((out->flags ^ added) & merge_bits) != 0 ||
        ((out->flags & added & TARN_SEC_MERGE) != 0 && out->entry_size != section->entry_size)) {
      out->flags &= ~merge_bits;
      added &= ~merge_bits;
    }
  }
  if ((flags & TARN_SEC_THREAD_LOCAL) != 0 && !relocatable) added |= TARN_SEC_LOAD;
  out->flags |= added;
  // The bit is tested after the reconciling, so the entry size is taken over only if merging is
  // still in effect.
  if ((added & TARN_SEC_MERGE) != 0) out->entry_size = section->entry_size;
  if ((flags & TARN_SEC_READONLY) == 0) out->flags &= ~TARN_SEC_READONLY;

  // The type given in the script overrides what the inputs brought, so it is applied after their
  // flags have been added, and again for each input.
  switch (output_statement->section_type) {
    case 3:  // NOLOAD
      out->flags = (out->flags & ~TARN_SEC_LOAD) | TARN_SEC_NEVER_LOAD;
      break;
    case 1:  // DSECT
    case 2:  // COPY
    case 4:  // INFO
    case 5:  // OVERLAY
      out->flags &= ~TARN_SEC_ALLOC;
      break;
    default:
      break;
  }
  if ((flags & TARN_SEC_SMALL_DATA) != 0) out->flags |= TARN_SEC_SMALL_DATA;
  // The output takes the strictest alignment of its inputs, powers 2 and 4 giving 4, but an
  // alignment set in the script replaces it, even by a smaller one; -1 means that none was set.
  if (section->alignment_power > out->alignment_power)
    out->alignment_power = section->alignment_power;
  if (output_statement->section_alignment != -1)
    out->alignment_power = static_cast<unsigned>(output_statement->section_alignment);
  if ((flags & TARN_SEC_SORT_ENTRIES) != 0) {
    out->flags |= TARN_SEC_SORT_ENTRIES;
    output_statement->block_value = 128;
  }
}

void for_each_input_file(void (*function)(input_statement *file)) {
  for (statement_header *s = input_file_chain.head; s != nullptr;) {
    auto *file = reinterpret_cast<input_statement *>(s);
    // The successor is read before the call, so the function may change the links of the file it
    // is given.
    s = reinterpret_cast<statement_header *>(file->next_input);
    function(file);
  }
}

void for_each_loaded_file(void (*function)(input_statement *file)) {
  for (auto *f = reinterpret_cast<input_statement *>(loaded_file_chain.head); f != nullptr;) {
    // Inputs that the function appends behind the current one are visited too, unless the current
    // one was the last when its successor was read here.
    input_statement *next = f->next_loaded;
    function(f);
    f = next;
  }
}
