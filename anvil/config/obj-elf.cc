// The ELF object format: its directives (sections and the section stack,
// symbol types, sizes, visibility, versions, commons, notes, vtable marks,
// section groups) and the hooks the assembler core calls at start-up, for
// every symbol and at the end of the run.
#include "anvil/config/obj-elf.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "anvil/as.h"
#include "anvil/directives.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/stabs.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/elf.h"
#include "tarn/error.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

// Section directives are parsed first and then meet in change_section, which settles the request
// against the fixed names in special_sections and against a section that already exists.
// previous_section and section_stack carry the state for returning to earlier sections. Symbol
// directives set flags at once but leave sizes given as expressions, and version names, in the
// symbol's own words. Those are worked off at the end, when values are final:
// obj_elf_before_adjust prunes undefined symbols, obj_elf_finish_symbol settles each symbol's size
// and version, and obj_elf_finish_file completes the stab headers and builds the group sections.
constexpr int SHT_ORDERED = 0x7fffffff;

// The attributes of a row serve twice in change_section: they are added to whatever the directive
// gives, and letters beyond them draw a warning for a new section.
struct special_section {
  const char *name;
  int type;
  uint32_t attributes;
};

// The sections whose type and attributes ELF fixes by name.
constexpr special_section special_sections[] = {
    {".bss",             SHT_NOBITS,        SHF_WRITE | SHF_ALLOC},
    {".comment",         SHT_PROGBITS,      0},
    {".data",            SHT_PROGBITS,      SHF_WRITE | SHF_ALLOC},
    {".data1",           SHT_PROGBITS,      SHF_WRITE | SHF_ALLOC},
    {".debug",           SHT_PROGBITS,      0},
    {".fini",            SHT_PROGBITS,      SHF_ALLOC | SHF_EXECINSTR},
    {".init",            SHT_PROGBITS,      SHF_ALLOC | SHF_EXECINSTR},
    {".line",            SHT_PROGBITS,      0},
    {".note",            SHT_NOTE,          0},
    {".rodata",          SHT_PROGBITS,      SHF_ALLOC},
    {".rodata1",         SHT_PROGBITS,      SHF_ALLOC},
    {".tbss",            SHT_NOBITS,        SHF_WRITE | SHF_ALLOC | SHF_TLS},
    {".tdata",           SHT_PROGBITS,      SHF_WRITE | SHF_ALLOC | SHF_TLS},
    {".text",            SHT_PROGBITS,      SHF_ALLOC | SHF_EXECINSTR},
    {".init_array",      SHT_INIT_ARRAY,    SHF_WRITE | SHF_ALLOC},
    {".fini_array",      SHT_FINI_ARRAY,    SHF_WRITE | SHF_ALLOC},
    {".preinit_array",   SHT_PREINIT_ARRAY, SHF_WRITE | SHF_ALLOC},
    {".tags",            SHT_ORDERED,       SHF_ALLOC},
    {".sdata",           SHT_PROGBITS,      SHF_WRITE | SHF_ALLOC},
    {".sbss",            SHT_NOBITS,        SHF_WRITE | SHF_ALLOC},
    {".sdata2",          SHT_PROGBITS,      SHF_ALLOC},
    {".sbss2",           SHT_PROGBITS,      SHF_ALLOC},
    {".PPC.EMB.apuinfo", SHT_NOTE,          0},
    {".PPC.EMB.sdata0",  SHT_PROGBITS,      SHF_ALLOC},
    {".PPC.EMB.sbss0",   SHT_PROGBITS,      SHF_ALLOC},
    {".toc",             SHT_PROGBITS,      SHF_WRITE | SHF_ALLOC},
    {".tocbss",          SHT_NOBITS,        SHF_WRITE | SHF_ALLOC},
};

// Matches the whole name, so .text has a row while .text.hot has none and keeps just what its
// directive says.
const special_section *find_special_section(const char *name) {
  for (const special_section &row : special_sections)
    if (strcmp(row.name, name) == 0)
      return &row;
  return nullptr;
}

// Holds the previous pair as well as the current one, so that .previous works after .popsection as
// it did before .pushsection.
struct section_stack_record {
  tarn_section *section;
  uint32_t subsection;
  tarn_section *previous_section;
  uint32_t previous_subsection;
};

// The section that .previous returns to; null until the first section change.
tarn_section *previous_section;
uint32_t previous_subsection;
std::vector<section_stack_record> section_stack;
// Set by the first .ident. Later ones find it set and do not write the leading zero byte again.
tarn_section *comment_section;

void skip_blank() {
  if (*input_cursor == ' ')
    ++input_cursor;
}

void skip_white() {
  while (*input_cursor == ' ' || *input_cursor == '\t')
    ++input_cursor;
}

// The name at the cursor, kept for the run.
char *read_symbol_name() {
  // terminate_symbol_name ends the name in place with a zero and hands back the character it
  // replaced. The copy has to be made before that character is restored, as the restored text no
  // longer ends there.
  char *start = input_cursor;
  char saved = terminate_symbol_name();
  char *name = notes_save_string(start, strlen(start));
  *input_cursor = saved;
  return name;
}

// The library record of a symbol; a label still kept in the small local
// form gets its full record first, as ELF words are about to be set.
tarn_symbol *library_symbol(symbol *sym) {
  if (symbol_is_local_record(sym) && S_GET_TARNSYM(sym) == nullptr)
    sym = local_symbol_convert(as_local_symbol(sym));
  return S_GET_TARNSYM(sym);
}

// The cast holds only for symbols that belong to an ELF output, so anything else gives null; the
// size, align and other accessors then read 0 or write nothing. Asking has a side effect, since
// library_symbol may turn a small local record into a full one.
tarn_elf_symbol *elf_symbol_of(symbol *sym) {
  if (output_descriptor == nullptr || output_descriptor->target->flavour != TARN_FLAVOUR_ELF)
    return nullptr;
  tarn_symbol *tsym = library_symbol(sym);
  if (tsym == nullptr || tsym->owner != output_descriptor)
    return nullptr;
  return reinterpret_cast<tarn_elf_symbol *>(tsym);
}

tarn_elf_section_record *elf_section_of(tarn_section *section) {
  if (section == nullptr || section->owner == nullptr || section->private_data == nullptr)
    return nullptr;
  return tarn_elf_section_of(section);
}

// Group sections themselves give null: build_group_section records a symbol for them, not a name,
// and they are members of no group.
const char *group_name_of(tarn_section *section) {
  tarn_elf_section_record *record = elf_section_of(section);
  if (record == nullptr || (section->flags & TARN_SEC_GROUP))
    return nullptr;
  return record->group.name;
}

// ---------------------------------------------------------------------------
// Section changes.

// A section or group name: a quoted string, or the characters up to a
// blank, tab, comma, semicolon or the end of the line. Null after a
// reported failure, with the statement skipped.
char *read_section_name() {
  skip_blank();
  char *name;
  if (*input_cursor == '"') {
    int length = 0;
    name = copy_quoted_c_string(&length);
    if (name == nullptr) {
      skip_rest_of_statement();
      return nullptr;
    }
  } else {
    char *end = input_cursor;
    while (!is_end_of_line(*end) && *end != '\t' && *end != ',' && *end != ';' && *end != ' ')
      ++end;
    if (end == input_cursor) {
      msg_warning("%s", _("missing name"));
      skip_rest_of_statement();
      return nullptr;
    }
    name = notes_save_string(input_cursor, (size_t)(end - input_cursor));
    input_cursor = end;
  }
  // Callers test for a comma directly behind the name, so the blank after it is taken here.
  skip_blank();
  return name;
}

// An unknown letter is reported and ignored: taking it for every attribute
// would mark the section excluded, and it would vanish from the link.
uint32_t section_letters(const char *letters) {
  uint32_t attributes = 0;
  for (const char *p = letters; *p; ++p) {
    switch (*p) {
    case 'a':
      attributes |= SHF_ALLOC;
      // A lower-case m counts only straight after a, and s only straight after that m: "ams" gives
      // SHF_ALLOC, SHF_MERGE and SHF_STRINGS. Elsewhere both letters go to ppc_section_letter.
      if (p[1] == 'm') {
        attributes |= SHF_MERGE;
        ++p;
        if (p[1] == 's') {
          attributes |= SHF_STRINGS;
          ++p;
        }
      }
      break;
    case 'w': attributes |= SHF_WRITE; break;
    case 'x': attributes |= SHF_EXECINSTR; break;
    case 'M': attributes |= SHF_MERGE; break;
    case 'S': attributes |= SHF_STRINGS; break;
    case 'G': attributes |= SHF_GROUP; break;
    case 'T': attributes |= SHF_TLS; break;
    default: {
      const char *message = nullptr;
      uint32_t attribute = ppc_section_letter(*p, &message);
      if (attribute != 0)
        attributes |= attribute;
      else
        msg_warning("%s", message);
      break;
    }
    }
  }
  return attributes;
}

int section_type_word(const char *word, size_t length) {
  // The length is compared first because the word need not end where its characters do. A result
  // of 0 after the warning leaves the type open, as if none had been written.
  if (length == 8 && strncmp(word, "progbits", 8) == 0)
    return SHT_PROGBITS;
  if (length == 6 && strncmp(word, "nobits", 6) == 0)
    return SHT_NOBITS;
  int type = ppc_section_type(word, length);
  if (type != 0)
    return type;
  msg_warning("%s", _("unrecognized section type"));
  return 0;
}

uint32_t section_attribute_word(const char *word, size_t length) {
  static const struct {
    const char *word;
    uint32_t attribute;
  } words[] = {
      {"write",     SHF_WRITE},
      {"alloc",     SHF_ALLOC},
      {"execinstr", SHF_EXECINSTR},
      {"tls",       SHF_TLS},
  };
  for (const auto &row : words)
    if (strlen(row.word) == length && strncmp(row.word, word, length) == 0)
      return row.attribute;
  uint32_t attribute = ppc_section_word(word, length);
  if (attribute != 0)
    return attribute;
  msg_warning("%s", _("unrecognized section attribute"));
  return 0;
}

// Translates ELF attributes into library flags. Read-only is the absence of SHF_WRITE, and loading
// needs SHF_ALLOC with a type other than SHT_NOBITS. Thus .text gets read-only, alloc, load and
// code, while .bss gets alloc without load. The processor hook has the last word.
uint32_t library_flags(uint32_t attributes, int type) {
  uint32_t flags = TARN_SEC_RELOC;
  if (!(attributes & SHF_WRITE))
    flags |= TARN_SEC_READONLY;
  if (attributes & SHF_ALLOC)
    flags |= TARN_SEC_ALLOC;
  if ((attributes & SHF_ALLOC) && type != (int)SHT_NOBITS)
    flags |= TARN_SEC_LOAD;
  if (attributes & SHF_EXECINSTR)
    flags |= TARN_SEC_CODE;
  if (attributes & SHF_MERGE)
    flags |= TARN_SEC_MERGE;
  if (attributes & SHF_STRINGS)
    flags |= TARN_SEC_STRINGS;
  if (attributes & SHF_TLS)
    flags |= TARN_SEC_THREAD_LOCAL;
  return ppc_section_flags(flags, attributes, type);
}

bool is_array_type(int type) {
  return type == (int)SHT_INIT_ARRAY || type == (int)SHT_FINI_ARRAY || type == (int)SHT_PREINIT_ARRAY;
}

// Switches to the named section, creating it if needed. Only a new section takes the type, flags,
// entity size and group given here; for an existing one a difference is reported and otherwise
// ignored. A type of 0 means that the directive gave none.
void change_section(const char *name, int type, uint32_t attributes, int entry_size, const char *group_name,
                    bool link_once, bool push) {
  // Has to come before the next call, which overwrites the previous pair that is saved here.
  if (push)
    section_stack.push_back({current_section, current_subsection, previous_section, previous_subsection});
  obj_elf_remember_previous_section();

  // Looked up before subseg_open creates the section, as old being null is what marks it as new
  // below.
  tarn_section *old = tarn_find_section(output_descriptor, name);
  tarn_section *section = subseg_open(name, 0);

  if (const special_section *row = find_special_section(name)) {
    if (type == 0) {
      type = row->type;
    } else if (type != row->type) {
      // A wrong type is accepted with a warning only for a new section outside the three array
      // types. Otherwise the fixed type wins.
      if (old == nullptr && !is_array_type(row->type)) {
        msg_warning(_("setting incorrect section type for %s"), name);
      } else {
        msg_warning(_("ignoring incorrect section type for %s"), name);
        type = row->type;
      }
    }
    if (old == nullptr && (attributes & ~row->attributes) != 0 &&
        !(strcmp(name, ".note") == 0 && attributes == SHF_ALLOC))
      msg_warning(_("setting incorrect section attributes for %s"), name);
    // The fixed attributes are added even when the directive names none, so a bare .section .data
    // still comes out as writable and allocated.
    attributes |= row->attributes;
  }

  uint32_t flags = library_flags(attributes, type);
  if (link_once)
    flags |= TARN_SEC_LINK_ONCE | TARN_SEC_LINK_DUPLICATES_DISCARD;

  if (old == nullptr) {
    if (type == (int)SHT_NOBITS)
      section_info_of(section)->flags |= SECTION_INFO_NO_CONTENTS;
    if (!tarn_set_section_flags(output_descriptor, section, flags))
      msg_perror(_("error setting flags for \"%s\""), name);
    if (flags & TARN_SEC_MERGE)
      section->entry_size = (unsigned)entry_size;
    if (tarn_elf_section_record *record = elf_section_of(section))
      record->group.name = group_name;
    // A symbol that already bears the section's name is tied to the section's library symbol, so
    // that both stand for the same thing; otherwise a section symbol is entered under that name.
    if (symbol *sym = symbol_lookup(name))
      S_SET_TARNSYM(sym, section->symbol);
    else
      symbol_hash_enter(section_symbol(section));
    return;
  }
  // Returning to a section without giving attributes is the common case and asks for no
  // comparison.
  if (attributes == 0)
    return;
  constexpr uint32_t compared = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_READONLY | TARN_SEC_CODE |
                                TARN_SEC_EXCLUDE | TARN_SEC_SORT_ENTRIES | TARN_SEC_MERGE | TARN_SEC_STRINGS |
                                TARN_SEC_LINK_ONCE | TARN_SEC_THREAD_LOCAL;
  // The exclusive or leaves the flags that differ, and the mask keeps those that a directive can
  // change. The old flags stay in force.
  if ((old->flags ^ flags) & compared)
    msg_warning(_("ignoring changed section attributes for %s"), name);
  if ((flags & TARN_SEC_MERGE) && old->entry_size != (unsigned)entry_size)
    msg_warning(_("ignoring changed section entity size for %s"), name);
  if (attributes & SHF_GROUP) {
    const char *old_group = group_name_of(old);
    if (old_group == nullptr || group_name == nullptr || strcmp(old_group, group_name) != 0)
      msg_warning(_("ignoring new section group for %s"), name);
  }
}

// The type after an attribute string: ",@word", ",%word" or ',"word"'.
// Anything else after the comma is not the type's, and is left alone.
bool read_section_type(int *type) {
  // Returns false only after a malformed quoted word, with the statement skipped. No type at all
  // is fine and leaves *type as it was.
  skip_white();
  if (*input_cursor != ',')
    return true;
  char *comma = input_cursor++;
  skip_white();
  if (*input_cursor == '"') {
    int length = 0;
    char *word = copy_quoted_c_string(&length);
    if (word == nullptr) {
      skip_rest_of_statement();
      return false;
    }
    *type = section_type_word(word, (size_t)length);
  } else if (*input_cursor == '@' || *input_cursor == '%') {
    char *word = ++input_cursor;
    char saved = terminate_symbol_name();
    *type = section_type_word(word, (size_t)(input_cursor - word));
    *input_cursor = saved;
  } else {
    // The comma goes back to the caller, because it may introduce an entity size or a group name:
    // in "aM",4 the 4 is not a type.
    input_cursor = comma;
  }
  return true;
}

}  // namespace

void obj_elf_remember_previous_section() {
  previous_section = current_section;
  previous_subsection = current_subsection;
}

// Parses two forms of attributes: a quoted letter string with optional type, entity size and group
// in that order, or a list such as #alloc,#write. Nothing changes until the whole statement has
// been read, so an error on the way leaves the current section alone. A nonzero push saves the
// present place for .popsection.
void obj_elf_section(int push) {
  if (mri_mode) {
    obj_elf_remember_previous_section();
    s_section_mri(0);
    return;
  }
  char *name = read_section_name();
  if (name == nullptr)
    return;
  int type = 0;
  uint32_t attributes = 0;
  int entry_size = 0;
  const char *group_name = nullptr;
  bool link_once = false;
  if (*input_cursor == ',') {
    ++input_cursor;
    skip_blank();
    if (*input_cursor == '"') {
      int length = 0;
      char *letters = copy_quoted_c_string(&length);
      if (letters == nullptr) {
        skip_rest_of_statement();
        return;
      }
      attributes = section_letters(letters);
      if (!read_section_type(&type))
        return;
      skip_white();
      // The entity size belongs to SHF_MERGE alone. If it is missing or negative, the attribute is
      // dropped, and the section goes on as an ordinary one.
      if ((attributes & SHF_MERGE) && *input_cursor == ',') {
        ++input_cursor;
        skip_white();
        entry_size = parse_constant();
        skip_white();
        if (entry_size < 0) {
          msg_warning("%s", _("invalid merge entity size"));
          attributes &= ~SHF_MERGE;
          entry_size = 0;
        }
      } else if (attributes & SHF_MERGE) {
        msg_warning("%s", _("entity size for SHF_MERGE not specified"));
        attributes &= ~SHF_MERGE;
      }
      // Comes after the entity size, so a mergeable group member reads
      // "aMG",@progbits,4,name,comdat. Without a name there is no group to join and the attribute
      // is dropped.
      if ((attributes & SHF_GROUP) && *input_cursor == ',') {
        ++input_cursor;
        group_name = read_section_name();
        if (group_name == nullptr)
          return;
        if (strncmp(input_cursor, ",comdat", 7) == 0) {
          input_cursor += 7;
          // Either the word comdat or a section name starting with .gnu.linkonce makes the section
          // link-once, which change_section turns into discarding duplicates.
          link_once = true;
        } else if (strncmp(name, ".gnu.linkonce", 13) == 0) {
          link_once = true;
        }
      } else if (attributes & SHF_GROUP) {
        msg_warning("%s", _("group name for SHF_GROUP not specified"));
        attributes &= ~SHF_GROUP;
      }
    } else {
      for (;;) {
        skip_white();
        if (*input_cursor != '#') {
          msg_error("%s", _("character following name is not '#'"));
          skip_rest_of_statement();
          return;
        }
        char *word = ++input_cursor;
        char saved = terminate_symbol_name();
        attributes |= section_attribute_word(word, (size_t)(input_cursor - word));
        *input_cursor = saved;
        skip_white();
        if (*input_cursor != ',')
          break;
        ++input_cursor;
      }
    }
  }
  require_end_of_statement();
  change_section(name, type, attributes, entry_size, group_name, link_once, push != 0);
}

void obj_elf_section_by_name(const char *name) {
  // The name is copied first, so that the section does not depend on how long the caller's buffer
  // lasts. Type 0 and no attributes leave an existing section as it is.
  change_section(notes_save_string(name, strlen(name)), 0, 0, 0, nullptr, false, false);
}

namespace {

void elf_previous(int) {
  if (previous_section == nullptr) {
    msg_warning("%s", _(".previous without corresponding .section; ignored"));
    require_end_of_statement();
    return;
  }
  // Both values are taken out before the next call overwrites them with the current place. Two
  // .previous in a row therefore lead back to where the first one started.
  tarn_section *section = previous_section;
  uint32_t subsection = previous_subsection;
  obj_elf_remember_previous_section();
  subseg_switch(section, subsection);
  require_end_of_statement();
}

void elf_popsection(int) {
  if (section_stack.empty()) {
    msg_warning("%s", _(".popsection without corresponding .pushsection; ignored"));
    require_end_of_statement();
    return;
  }
  section_stack_record top = section_stack.back();
  section_stack.pop_back();
  // Puts back the pair saved at the push and does not record the section being left, so .previous
  // ignores everything between push and pop.
  previous_section = top.previous_section;
  previous_subsection = top.previous_subsection;
  subseg_switch(top.section, top.subsection);
  require_end_of_statement();
}

void elf_subsection(int) {
  obj_elf_remember_previous_section();
  int32_t subsection = parse_constant();
  subseg_switch(current_section, (uint32_t)subsection);
  require_end_of_statement();
}

void elf_data(int n) {
  obj_elf_remember_previous_section();
  s_data(n);
}

void elf_text(int n) {
  obj_elf_remember_previous_section();
  s_text(n);
}

// ---------------------------------------------------------------------------
// Common symbols.

int log2_exact(uint32_t value) {
  // Gives 3 for 8, and -1 for 6, since the search stops at 8 and the values differ. 0 gives -1 as
  // well. The limit of 31 keeps the shift inside 32 bits.
  int power = 0;
  while (power < 31 && ((uint32_t)1 << power) < value)
    ++power;
  return ((uint32_t)1 << power) == value ? power : -1;
}

// A local common: its room is reserved in ".bss" here and now.
bool allocate_in_bss(symbol *sym, uint32_t size, int32_t align) {
  int power = 0;
  // An alignment of 0 means none was asked for; log2_exact would refuse it, so it is kept away and
  // the power stays 0.
  if (align != 0) {
    power = log2_exact((uint32_t)align);
    if (power < 0) {
      msg_error("%s", _("common alignment not a power of 2"));
      skip_rest_of_statement();
      return false;
    }
  }
  tarn_section *old_section = current_section;
  uint32_t old_subsection = current_subsection;
  section_raise_alignment(bss_section, power);
  subseg_switch(bss_section, 0);
  if (power != 0)
    frag_align_byte(power, 0, 0);
  // If the symbol already had room in .bss, the frag that reserved it must no longer refer to the
  // symbol, which is about to move.
  if (S_GET_SEGMENT(sym) == bss_section && S_GET_FRAG(sym) != nullptr)
    S_GET_FRAG(sym)->var_symbol = nullptr;
  S_SET_FRAG(sym, current_frag);
  S_SET_VALUE(sym, (uint32_t)frag_current_offset());
  // The org frag runs to the symbol plus size, which reserves the room. The symbol's frag and
  // value are therefore set before it.
  uint8_t *p = frag_close_variable(frag_org, 1, 1, 0, sym, (int32_t)size, nullptr);
  *p = 0;
  obj_elf_set_size(sym, size);
  S_SET_SEGMENT(sym, bss_section);
  S_CLEAR_EXTERNAL(sym);
  // The detour into .bss goes through subseg_switch alone and is not recorded as a section change
  // for .previous.
  subseg_switch(old_section, old_subsection);
  return true;
}

// A common symbol keeps its length as its value and its alignment in the ELF value word. With
// keep_length an earlier, different length stays in place.
void allocate_common(symbol *sym, uint32_t size, uint32_t align, bool keep_length) {
  if (!keep_length)
    S_SET_VALUE(sym, size);
  obj_elf_set_align(sym, align);
  S_SET_EXTERNAL(sym);
  S_SET_SEGMENT(sym, &tarn_common_section);
}

// The section word of '.comm name,size,"bss"'; false after the error.
bool read_common_section_word() {
  // Accepts bss or data, with or without a leading dot, and steps over the closing quote. The
  // caller learns only that the word was good, not which one it was.
  char *p = input_cursor + 1;
  if (*p == '.')
    ++p;
  if (strncmp(p, "bss\"", 4) == 0) {
    input_cursor = p + 4;
    return true;
  }
  if (strncmp(p, "data\"", 5) == 0) {
    input_cursor = p + 5;
    return true;
  }
  char *end = p;
  while (!is_end_of_line(*end))
    ++end;
  std::string rest(p, end);
  msg_error(_("bad .common segment %s"), rest.c_str());
  input_cursor = end;
  skip_rest_of_statement();
  return false;
}

// Shared by .comm and .tls_common. On success the cursor stands behind the last operand and the
// caller checks the end of the statement; null means that the error is reported and the statement
// already skipped.
symbol *elf_common_parse() {
  char *name = read_symbol_name();
  skip_white();
  if (*input_cursor != ',') {
    msg_error("%s", _("expected comma after symbol-name"));
    skip_rest_of_statement();
    return nullptr;
  }
  ++input_cursor;
  int32_t length = parse_constant();
  if (length < 0) {
    msg_error(_(".COMMon length (%ld) out of range, ignored."), (long)length);
    skip_rest_of_statement();
    return nullptr;
  }
  uint32_t size = (uint32_t)length;
  symbol *sym = symbol_find_or_create(name);
  if (S_IS_DEFINED(sym) && !S_IS_COMMON(sym)) {
    msg_error(_("symbol `%s' is already defined"), S_GET_NAME(sym));
    skip_rest_of_statement();
    return nullptr;
  }
  bool keep_length = false;
  // For a symbol that is already common the value is its earlier length. 0 means none yet, so only
  // a different nonzero length draws the warning.
  uint32_t old_length = S_GET_VALUE(sym);
  if (old_length != 0 && old_length != size) {
    msg_warning(_("length of .comm \"%s\" is already %ld; not changed to %ld"), S_GET_NAME(sym), (long)old_length,
                (long)size);
    keep_length = true;
  }
  skip_white();
  int32_t align = 0;
  if (*input_cursor == ',') {
    ++input_cursor;
    skip_blank();
    if (*input_cursor == '"') {
      if (!read_common_section_word())
        return nullptr;
      // This form carries no alignment of its own, so the size is passed for both.
      allocate_common(sym, size, size, keep_length);
      library_symbol(sym)->flags |= TARN_SYM_OBJECT;
      return sym;
    }
    align = parse_constant();
    if (align < 0) {
      msg_warning("%s", _("common alignment negative; 0 assumed"));
      align = 0;
    }
  }
  // The mark comes from an earlier .local or .weak. Such a symbol gets its room in .bss at once,
  // while the others are left common for the linker to place.
  if (S_GET_OBJ_DATA(sym)->local) {
    if (!allocate_in_bss(sym, size, align))
      return nullptr;
  } else {
    allocate_common(sym, size, (uint32_t)align, keep_length);
  }
  library_symbol(sym)->flags |= TARN_SYM_OBJECT;
  return sym;
}

void elf_common(int is_common) {
  // Only .common passes 1, so .comm keeps its ELF meaning in MRI mode too.
  if (is_common && mri_mode) {
    s_common(is_common);
    return;
  }
  if (elf_common_parse() != nullptr)
    require_end_of_statement();
}

void elf_tls_common(int) {
  symbol *sym = elf_common_parse();
  if (sym == nullptr)
    return;
  library_symbol(sym)->flags |= SYM_THREAD_LOCAL_FLAG;
  require_end_of_statement();
}

// ---------------------------------------------------------------------------
// Symbol directives.

// Calls `fn` for every name of a comma-separated list; a comma at the end
// of the line ends the list.
template <typename Fn>
void for_each_name(Fn fn) {
  for (;;) {
    skip_white();
    char *name = read_symbol_name();
    fn(symbol_find_or_create(name));
    skip_white();
    if (*input_cursor != ',')
      break;
    ++input_cursor;
    skip_white();
    if (is_end_of_line(*input_cursor))
      break;
  }
  require_end_of_statement();
}

void elf_local(int) {
  for_each_name([](symbol *sym) {
    S_CLEAR_EXTERNAL(sym);
    // Read by elf_common_parse, so .local has to stand before the .comm of the same symbol to move
    // it into .bss.
    S_GET_OBJ_DATA(sym)->local = 1;
  });
}

void elf_weak(int) {
  for_each_name([](symbol *sym) {
    S_SET_WEAK(sym);
    S_GET_OBJ_DATA(sym)->local = 1;
  });
}

void elf_visibility(int visibility) {
  for_each_name([visibility](symbol *sym) {
    if (elf_symbol_of(sym) == nullptr)
      msg_assert_failed("config/obj-elf", __LINE__, "obj_elf_visibility");
    // Visibility is the low two bits of the word. The mask clears them and keeps the rest, so a
    // later directive replaces an earlier one.
    obj_elf_set_other(sym, (obj_elf_get_other(sym) & ~3) | visibility);
  });
}

void elf_type(int) {
  char *name = read_symbol_name();
  symbol *sym = symbol_find_or_create(name);
  skip_white();
  if (*input_cursor == ',')
    ++input_cursor;
  skip_blank();
  // The type may be written bare or behind one of four lead-in characters; a closing quote is
  // taken further down, once the word has been compared.
  if (*input_cursor == '#' || *input_cursor == '@' || *input_cursor == '"' || *input_cursor == '%')
    ++input_cursor;
  char *word = input_cursor;
  char saved = terminate_symbol_name();
  uint32_t flags = 0;
  if (strcmp(word, "function") == 0 || strcmp(word, "STT_FUNC") == 0)
    flags = TARN_SYM_FUNCTION;
  else if (strcmp(word, "object") == 0 || strcmp(word, "STT_OBJECT") == 0)
    flags = TARN_SYM_OBJECT;
  else if (strcmp(word, "tls_object") == 0 || strcmp(word, "STT_TLS") == 0)
    flags = TARN_SYM_OBJECT | SYM_THREAD_LOCAL_FLAG;
  else
    msg_error(_("unrecognized symbol type \"%s\""), word);
  *input_cursor = saved;
  if (*input_cursor == '"')
    ++input_cursor;
  // Flags are added, not replaced. After an unknown type they are 0, so the symbol is unchanged
  // and parsing goes on.
  library_symbol(sym)->flags |= flags;
  require_end_of_statement();
}

void elf_size(int) {
  char *name = read_symbol_name();
  skip_white();
  if (*input_cursor != ',') {
    msg_error(_("expected comma after name `%s' in .size directive"), name);
    skip_rest_of_statement();
    return;
  }
  ++input_cursor;
  expression e;
  expr(0, &e);
  if (e.op == op_absent) {
    msg_error("%s", _("missing expression in .size directive"));
    e.op = op_constant;
    e.number = 0;
  }
  symbol *sym = symbol_find_or_create(name);
  elf_symbol_words *words = S_GET_OBJ_DATA(sym);
  // Marks the size as the symbol's own, which keeps an alias from taking over the size of the
  // symbol it names.
  words->size_given = true;
  if (e.op == op_constant) {
    obj_elf_set_size(sym, (uint32_t)e.number);
    // Drops an expression left by an earlier .size, which would otherwise overwrite this constant
    // at the end of the run.
    words->size = nullptr;
  } else {
    // The symbols in the expression may not have their final values yet, so a copy that outlives
    // this call waits for apply_pending_size.
    words->size = static_cast<expression *>(notes_alloc(sizeof(expression)));
    *words->size = e;
  }
  require_end_of_statement();
}

void elf_symver(int) {
  char *name = read_symbol_name();
  symbol *sym = symbol_find_or_create(name);
  skip_white();
  if (*input_cursor != ',') {
    msg_error("%s", _("expected comma after name in .symver"));
    skip_rest_of_statement();
    return;
  }
  ++input_cursor;
  skip_white();
  unsigned char at_class = name_char_class[(unsigned char)'@'];
  // While the name is read @ counts as a part of names, so that foo@@V1 is taken whole. The class
  // is put back straight after, as other statements depend on it.
  name_char_class[(unsigned char)'@'] |= NAME_PART;
  char *versioned = read_symbol_name();
  name_char_class[(unsigned char)'@'] = at_class;
  elf_symbol_words *words = S_GET_OBJ_DATA(sym);
  // A symbol carries one version name. Repeating the same one is accepted; a different one is an
  // error.
  if (words->versioned_name == nullptr) {
    words->versioned_name = versioned;
    if (strchr(versioned, '@') == nullptr) {
      msg_error(_("missing version name in `%s' for symbol `%s'"), versioned, S_GET_NAME(sym));
      skip_rest_of_statement();
      return;
    }
  } else if (strcmp(words->versioned_name, versioned) != 0) {
    msg_error(_("multiple versions [`%s'|`%s'] for symbol `%s'"), versioned, words->versioned_name, S_GET_NAME(sym));
    skip_rest_of_statement();
    return;
  }
  require_end_of_statement();
}

void elf_vtable_inherit(int) {
  skip_white();
  if (*input_cursor == '#')
    ++input_cursor;
  char *child_name = read_symbol_name();
  symbol *child = symbol_lookup(child_name);
  // An unusable child does not stop the parse: the parent is still read and the statement
  // finished, and only the fixup is left out.
  bool bad = false;
  if (child == nullptr || S_GET_FRAG(child) == nullptr) {
    msg_error("expected `%s' to have already been set for .vtable_inherit", child_name);
    bad = true;
  }
  skip_white();
  if (*input_cursor != ',') {
    msg_error("expected comma after name in .vtable_inherit");
    skip_rest_of_statement();
    return;
  }
  ++input_cursor;
  skip_white();
  if (*input_cursor == '#')
    ++input_cursor;
  symbol *parent;
  // A lone 0 as the parent stands for a table that inherits from none, expressed through the
  // absolute symbol.
  if (input_cursor[0] == '0' && (is_end_of_line(input_cursor[1]) || isspace((unsigned char)input_cursor[1]))) {
    parent = &absolute_symbol;
    ++input_cursor;
  } else {
    parent = symbol_find_or_create(read_symbol_name());
  }
  require_end_of_statement();
  if (bad)
    return;
  if (S_GET_VALUE_EXPR(child)->op != op_constant)
    msg_assert_failed("config/obj-elf", __LINE__, "obj_elf_vtable_inherit");
  // The fixup has size 0 and changes no bytes. It ties the child's address to its parent through
  // the relocation type alone.
  fix_from_symbol(S_GET_FRAG(child), (int32_t)S_GET_VALUE(child), 0, parent, 0, 0, TARN_RELOC_VTABLE_INHERIT);
}

void elf_vtable_entry(int) {
  skip_white();
  if (*input_cursor == '#')
    ++input_cursor;
  symbol *sym = symbol_find_or_create(read_symbol_name());
  skip_white();
  if (*input_cursor != ',') {
    msg_error("expected comma after name in .vtable_entry");
    skip_rest_of_statement();
    return;
  }
  ++input_cursor;
  if (*input_cursor == '#')
    ++input_cursor;
  int32_t offset = parse_constant();
  require_end_of_statement();
  // Also without bytes: it marks the current place as using the table entry at offset, which
  // travels as the addend.
  fix_from_symbol(current_frag, frag_current_offset(), 0, sym, offset, 0, TARN_RELOC_VTABLE_ENTRY);
}

void elf_line(int) {
  int32_t line = parse_constant();
  input_set_logical_line(nullptr, line);
  require_end_of_statement();
}

// ---------------------------------------------------------------------------
// Notes and ident.

void put_word(uint32_t value) { md_store_number(reinterpret_cast<char *>(frag_reserve(4)), value, 4); }

void elf_version(int) {
  skip_white();
  if (*input_cursor != '"') {
    msg_error("%s", _("expected quoted string"));
    require_end_of_statement();
    return;
  }
  char *text = ++input_cursor;
  while (!is_end_of_line(*input_cursor) && *input_cursor != '"') {
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // Both characters go into the note as written.
    if (*input_cursor == '\\' && !is_end_of_line(input_cursor[1]))
      ++input_cursor;
    ++input_cursor;
  }
  std::string version(text, input_cursor);
  if (*input_cursor == '"')
    ++input_cursor;

  tarn_section *old_section = current_section;
  uint32_t old_subsection = current_subsection;
  tarn_section *note = subseg_open(".note", 0);
  tarn_set_section_flags(output_descriptor, note, TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY);
  // Counts the terminating zero and rounds up to a multiple of 4: a text of 5 characters gives (5
  // + 1 + 3) & ~3 = 8. The alignment after the text supplies the padding counted here.
  uint32_t name_size = ((uint32_t)version.size() + 1 + 3) & ~(uint32_t)3;
  // An ELF note starts with three words: the size of the name, the size of the descriptor, which
  // is empty here, and the type.
  put_word(name_size);
  put_word(0);
  put_word(1);
  for (char c : version)
    frag_put_byte(c);
  frag_put_byte(0);
  frag_align_byte(2, 0, 0);
  section_raise_alignment(note, 2);
  subseg_switch(old_section, old_subsection);
  require_end_of_statement();
}

void elf_ident(int) {
  tarn_section *old_section = current_section;
  uint32_t old_subsection = current_subsection;
  if (comment_section == nullptr) {
    comment_section = subseg_open(".comment", 0);
    tarn_set_section_flags(output_descriptor, comment_section, TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY);
    // The section opens with one zero byte, that is, an empty string, ahead of the first ident
    // text.
    frag_put_byte(0);
  } else {
    subseg_switch(comment_section, 0);
  }
  s_ascii(1);
  subseg_switch(old_section, old_subsection);
}

void elf_section_directive(int push) { obj_elf_section(push); }

// The number in each row is passed to its handler: 1 asks .pushsection to save the place, 1 to 3
// are the visibility values, and 2, 4 and 8 are byte counts. The row of nulls ends the table.
const pseudo_op_entry elf_pseudo_table[] = {
    {"comm",           elf_common,             0},
    {"common",         elf_common,             1},
    {"ident",          elf_ident,              0},
    {"local",          elf_local,              0},
    {"previous",       elf_previous,           0},
    {"section",        elf_section_directive,  0},
    {"section.s",      elf_section_directive,  0},
    {"sect",           elf_section_directive,  0},
    {"sect.s",         elf_section_directive,  0},
    {"pushsection",    elf_section_directive,  1},
    {"popsection",     elf_popsection,         0},
    {"size",           elf_size,               0},
    {"type",           elf_type,               0},
    {"version",        elf_version,            0},
    {"weak",           elf_weak,               0},
    {"internal",       elf_visibility,         1},
    {"hidden",         elf_visibility,         2},
    {"protected",      elf_visibility,         3},
    {"line",           elf_line,               0},
    {"symver",         elf_symver,             0},
    {"subsection",     elf_subsection,         0},
    {"vtable_inherit", elf_vtable_inherit,     0},
    {"vtable_entry",   elf_vtable_entry,       0},
    {"2byte",          emit_value_list,        2},
    {"4byte",          emit_value_list,        4},
    {"8byte",          emit_value_list,        8},
    {"data",           elf_data,               0},
    {"text",           elf_text,               0},
    {"tls_common",     elf_tls_common,         0},
    {nullptr,          nullptr,                0},
};

// ---------------------------------------------------------------------------
// The end of the run.

// "name@@@V" stands for "name@@V" when defined and for "name@V" when not.
char *without_ats(const char *name, size_t removed) {
  // The caller must have seen the three signs, as the search result is used unchecked. For
  // foo@@@V1, removing 1 gives foo@@V1 and removing 2 gives foo@V1.
  const char *ats = strstr(name, "@@@");
  size_t before = (size_t)(ats - name);
  std::string result(name, before);
  result.append(ats + removed);
  return notes_save_string(result.data(), result.size());
}

void apply_pending_size(symbol *sym, elf_symbol_words *words) {
  expression *e = words->size;
  // Cleared first, so that the size is worked out once even when an alias asks for it before its
  // owner is finished.
  words->size = nullptr;
  if (e->op == op_constant) {
    obj_elf_set_size(sym, (uint32_t)e->number);
  } else if (e->op == op_subtract && e->add_symbol != nullptr && e->op_symbol != nullptr) {
    // The usual end minus start: with the end at 0x40, the start at 0x10 and no constant the size
    // is 0x30. It needs final symbol values, which is why it waits until now.
    obj_elf_set_size(sym, S_GET_VALUE(e->add_symbol) + (uint32_t)e->number - S_GET_VALUE(e->op_symbol));
  } else {
    msg_error("%s", _(".size expression too complicated to fix up"));
  }
}

// The size a symbol ends with: its own, or for an alias without one the
// final size of what it names, however late that was given. An alias of
// itself, through any chain, ends the walk.
uint32_t final_size(symbol *sym) {
  std::unordered_set<symbol *> walked;
  for (;;) {
    elf_symbol_words *words = S_GET_OBJ_DATA(sym);
    // insert reports false for a symbol met before, so a cycle stops there and that symbol's own
    // size is used.
    if (!words->size_given && words->size_source != nullptr && walked.insert(sym).second) {
      sym = words->size_source;
      continue;
    }
    // The symbol at the end of the chain may not have been finished yet, so its waiting expression
    // is evaluated here.
    if (words->size != nullptr)
      apply_pending_size(sym, words);
    return obj_elf_get_size(sym);
  }
}

// Three outcomes: an undefined symbol takes the versioned name itself, a defined one written with
// @@@ is renamed to the @@ form, and any other defined one keeps its name and gets an alias under
// the versioned one.
void apply_version(symbol *sym, elf_symbol_words *words, int *drop) {
  const char *versioned = words->versioned_name;
  const char *at = strchr(versioned, '@');
  if (at == nullptr)
    return;
  if (!S_IS_DEFINED(sym)) {
    // The double sign marks a default version, which only a definition can provide.
    if (at[1] == '@') {
      msg_error(_("invalid attempt to declare external version name as default in symbol `%s'"), versioned);
      *drop = 1;
    }
    S_SET_NAME(sym, versioned);
    return;
  }
  if (strstr(versioned, "@@@") != nullptr) {
    S_SET_NAME(sym, without_ats(versioned, 1));
    return;
  }
  // The value taken is the final one, which already holds the frag's
  // address: the alias is resolved here, or its frag would be added again.
  symbol *alias = symbol_find_or_create(versioned);
  S_SET_SEGMENT(alias, S_GET_SEGMENT(sym));
  S_SET_FRAG(alias, S_GET_FRAG(sym));
  S_SET_VALUE(alias, S_GET_VALUE(sym));
  S_MARK_RESOLVED(alias);
  symbol_inherit_attributes(alias, sym);
  // Inheriting attributes keeps the alias's own visibility bits, so the whole word is copied over
  // them here.
  obj_elf_set_other(alias, obj_elf_get_other(sym));
  if (S_IS_WEAK(sym))
    S_SET_WEAK(alias);
  if (S_IS_EXTERNAL(sym))
    S_SET_EXTERNAL(alias);
}

// Fills in the header entry that obj_elf_stab_section_start reserved in each .stab section. The
// string sections, whose names end in str, share the prefix and are passed over. The section sizes
// have to be final by now.
void finish_stab_sections() {
  for (tarn_section *s = output_descriptor->sections; s != nullptr; s = s->next) {
    size_t length = strlen(s->name);
    if (strncmp(s->name, ".stab", 5) != 0 || (length >= 3 && strcmp(s->name + length - 3, "str") == 0))
      continue;
    section_info *info = section_info_of(s);
    if (info == nullptr)
      continue;
    if (info->stabs_word == 0)
      msg_internal_abort("config/obj-elf", __LINE__, "adjust_stab_sections");
    auto *header = reinterpret_cast<uint8_t *>(info->stabs_word);
    std::string strings_name = std::string(s->name) + "str";
    tarn_section *strings = tarn_find_section(output_descriptor, strings_name.c_str());
    uint32_t strings_size = strings != nullptr ? tarn_section_size(strings) : 0;
    // Entries are 12 bytes each and the header does not count itself: 60 bytes give 60 / 12 - 1 =
    // 4.
    uint32_t entries = tarn_section_size(s) / 12 - 1;
    output_descriptor->target->header_put16((uint16_t)entries, header + 6);
    output_descriptor->target->header_put32(strings_size, header + 8);
  }
}

struct section_group {
  const char *name;
  std::vector<tarn_section *> members;  // the latest member first
};

// Gathers the sections by group name. All groups are complete before the first group section is
// built, so the walk does not meet sections it caused.
std::vector<section_group> collect_groups() {
  std::vector<section_group> groups;
  for (tarn_section *s = output_descriptor->sections; s != nullptr; s = s->next) {
    const char *name = group_name_of(s);
    if (name == nullptr)
      continue;
    section_group *group = nullptr;
    for (section_group &g : groups)
      if (strcmp(g.name, name) == 0)
        group = &g;
    if (group == nullptr) {
      groups.push_back({name, {}});
      group = &groups.back();
      group->members.reserve(128);
    }
    group->members.insert(group->members.begin(), s);
  }
  return groups;
}

// Makes one group section: its flags from the members, its name and symbol from the group name,
// and its chain and size from the member list. The list must not be empty, which collect_groups
// ensures by creating a group only for a member.
void build_group_section(const section_group &group) {
  uint32_t flags = TARN_SEC_READONLY | TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY | TARN_SEC_GROUP;
  // One link-once member makes the whole group link-once. If the first member sets the flag, that
  // alone is no conflict; a later member that differs from the flags so far draws a single warning
  // and ends the loop.
  for (size_t i = 0; i < group.members.size(); ++i) {
    if (((group.members[i]->flags ^ flags) & TARN_SEC_LINK_ONCE) == 0)
      continue;
    flags |= TARN_SEC_LINK_ONCE | TARN_SEC_LINK_DUPLICATES_DISCARD;
    if (i != 0) {
      msg_warning(_("assuming all members of group `%s' are COMDAT"), group.name);
      break;
    }
  }
  // If a symbol bears the group's name, the section is called .group and points to that symbol.
  // Otherwise the section itself takes the group's name and no symbol is recorded.
  symbol *named = symbol_lookup_as_is(group.name);
  tarn_section *section = subseg_open_new(named != nullptr ? ".group" : group.name, 0);
  if (!tarn_set_section_flags(output_descriptor, section, flags))
    msg_fatal(_("can't create group: %s"), tarn_error_text(tarn_last_error()));
  section->alignment_power = 2;
  tarn_elf_section_record *record = elf_section_of(section);
  if (record != nullptr) {
    record->group.symbol = named != nullptr ? library_symbol(named) : nullptr;
    record->next_in_group = group.members.front();
    // Links the members in list order, starting from the group section, which points to the first.
    // The last member's link is left as it is.
    for (size_t i = 0; i + 1 < group.members.size(); ++i)
      tarn_elf_section_of(group.members[i])->next_in_group = group.members[i + 1];
  }
  // One word for the flags and one for each member, so two members need 12 bytes.
  auto size = (uint32_t)(4 * (group.members.size() + 1));
  tarn_set_section_size(output_descriptor, section, size);
  uint8_t *contents = frag_reserve(size);
  memset(contents, 0, size);
  section->contents = contents;
}

}  // namespace

void obj_elf_begin() {
  symbol_hash_enter(section_symbol(text_section));
  symbol_hash_enter(section_symbol(data_section));
  symbol_hash_enter(section_symbol(bss_section));
}

void obj_elf_read_begin() {}

void obj_elf_add_pseudo_ops() { pseudo_op_table_add(elf_pseudo_table); }

void obj_elf_make_file_symbol(const char *name) {
  symbol *sym = symbol_new(name, absolute_section, 0, &zero_frag);
  library_symbol(sym)->flags |= TARN_SYM_FILE;
  // The file symbol goes to the front of the list. If it is the head already, taking it out and
  // inserting it again is skipped.
  if (symbol_list_head != sym) {
    symbol_remove(sym, &symbol_list_head, &symbol_list_tail);
    symbol_insert(sym, symbol_list_head, &symbol_list_head, &symbol_list_tail);
  }
}

void obj_elf_symbol_init(symbol *sym) {
  // A small local record has no ELF words to clear.
  if (symbol_is_local_record(sym))
    return;
  sym->obj.size = nullptr;
  sym->obj.versioned_name = nullptr;
  sym->obj.size_source = nullptr;
  sym->obj.size_given = false;
}

// An alias takes the size of what it names unless ".size" gave it one of its
// own, before or after the alias was set: copy relocations of data and the
// size of a function both read the alias's own size. What it names may be
// given its size only later, so the alias keeps it as the source of its
// final size rather than a copy of its size expression.
void obj_elf_inherit_symbol_attributes(symbol *destination, symbol *source) {
  elf_symbol_words *to = S_GET_OBJ_DATA(destination);
  tarn_elf_symbol *to_elf = elf_symbol_of(destination);
  tarn_elf_symbol *from_elf = elf_symbol_of(source);
  bool own_size = to->size_given;
  if (!own_size)
    to->size_source = source;
  if (to_elf == nullptr || from_elf == nullptr)
    return;
  // The size known so far is copied as well; final_size looks again at the end through
  // size_source.
  if (!own_size)
    to_elf->internal.size = from_elf->internal.size;
  // The alias keeps its own visibility in the low two bits and takes the others from its source:
  // 0x62 given to 0x01 makes 0x61.
  to_elf->internal.other = (uint8_t)((from_elf->internal.other & ~3) | (to_elf->internal.other & 3));
}

// Runs over all symbols before their final values are set. Undefined ones that nothing uses are
// removed here if they are versioned or weak; other undefined symbols stay in the list.
void obj_elf_before_adjust() {
  for (symbol *sym = symbol_list_head; sym != nullptr;) {
    // Read before the symbol may be taken out of the list, as its own link can no longer be relied
    // on after that.
    symbol *next = symbol_next(sym);
    elf_symbol_words *words = S_GET_OBJ_DATA(sym);
    bool unused = !S_IS_USED(sym) && !S_IS_USED_IN_RELOC(sym);
    if (words->versioned_name != nullptr && !S_IS_DEFINED(sym)) {
      // An undefined symbol resolves @@@ to a single @. The stored name is changed along with the
      // symbol's, because apply_version sets the name from it again later.
      if (strstr(words->versioned_name, "@@@") != nullptr) {
        words->versioned_name = without_ats(words->versioned_name, 2);
        S_SET_NAME(sym, words->versioned_name);
      }
      if (unused)
        symbol_remove(sym, &symbol_list_head, &symbol_list_tail);
    } else if (words->versioned_name == nullptr && !S_IS_DEFINED(sym) && S_IS_WEAK(sym) && unused) {
      symbol_remove(sym, &symbol_list_head, &symbol_list_tail);
    }
    sym = next;
  }
}

void obj_elf_finish_symbol(symbol *sym, int *drop) {
  *drop = 0;
  if (symbol_is_local_record(sym))
    return;
  elf_symbol_words *words = S_GET_OBJ_DATA(sym);
  // The size is settled before apply_version, which passes the symbol's attributes on to a
  // versioned alias.
  if (words->size != nullptr || words->size_source != nullptr)
    obj_elf_set_size(sym, final_size(sym));
  if (words->versioned_name != nullptr)
    apply_version(sym, words, drop);
  if (S_IS_WEAK(sym) && S_IS_COMMON(sym))
    msg_error(_("symbol `%s' can not be both weak and common"), S_GET_NAME(sym));
}

void obj_elf_finish_file() {
  finish_stab_sections();
  // Building a group section opens it and so leaves the current section; the place is noted here
  // and restored after the loop.
  tarn_section *old_section = current_section;
  uint32_t old_subsection = current_subsection;
  for (const section_group &group : collect_groups())
    build_group_section(group);
  subseg_switch(old_section, old_subsection);
}

void obj_elf_after_relocs() {}

// The header entry names the source file, whose name is the first string
// of the section's own string table; its count and table size are filled in
// when the file is finished.
void obj_elf_stab_section_start(tarn_section *section) {
  section_raise_alignment(section, 2);
  uint8_t *header = frag_reserve(12);
  memset(header, 0, 12);
  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  std::string string_section_name = std::string(section->name) + "str";
  uint32_t offset = stabs_add_string(file != nullptr ? file : "", string_section_name.c_str());
  md_store_number(reinterpret_cast<char *>(header), offset, 4);
  // Keeps the address of the header entry, through which finish_stab_sections fills in the entry
  // count and the size of the string table.
  section_info_of(section)->stabs_word = reinterpret_cast<uintptr_t>(header);
}

int obj_elf_separate_stabs() { return 1; }

// Sections without an owner are not part of the output file, so they get no section symbol.
int obj_elf_section_symbol_allowed(tarn_section *section) { return section->owner != nullptr; }

uint32_t obj_elf_get_size(symbol *sym) {
  tarn_elf_symbol *elf = elf_symbol_of(sym);
  return elf != nullptr ? elf->internal.size : 0;
}

void obj_elf_set_size(symbol *sym, uint32_t size) {
  if (tarn_elf_symbol *elf = elf_symbol_of(sym))
    elf->internal.size = size;
}

// The alignment shares the ELF value word, the place where ELF keeps it for common symbols.
uint32_t obj_elf_get_align(symbol *sym) {
  tarn_elf_symbol *elf = elf_symbol_of(sym);
  return elf != nullptr ? elf->internal.value : 0;
}

void obj_elf_set_align(symbol *sym, uint32_t align) {
  if (tarn_elf_symbol *elf = elf_symbol_of(sym))
    elf->internal.value = align;
}

int obj_elf_get_other(symbol *sym) {
  tarn_elf_symbol *elf = elf_symbol_of(sym);
  return elf != nullptr ? elf->internal.other : 0;
}

void obj_elf_set_other(symbol *sym, int other) {
  if (tarn_elf_symbol *elf = elf_symbol_of(sym))
    elf->internal.other = (uint8_t)other;
}

// These variables outlive a run, and the section pointers among them would refer to the sections
// of the one before.
void obj_elf_reset_for_testing() {
  previous_section = nullptr;
  previous_subsection = 0;
  section_stack.clear();
  comment_section = nullptr;
}

// The entries are matched by position, so their order has to follow the members of
// object_format_hooks; null marks a hook that this format does not supply.
const object_format_hooks obj_elf_format_hooks = {
    TARN_FLAVOUR_ELF,
    0,
    1,
    obj_elf_begin,
    obj_elf_make_file_symbol,
    obj_elf_finish_symbol,
    obj_elf_finish_file,
    obj_elf_before_adjust,
    nullptr,
    obj_elf_after_relocs,
    obj_elf_get_size,
    obj_elf_set_size,
    obj_elf_get_align,
    obj_elf_set_align,
    obj_elf_get_other,
    obj_elf_set_other,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    obj_elf_inherit_symbol_attributes,
    nullptr,
    nullptr,
    obj_elf_separate_stabs,
    obj_elf_stab_section_start,
    obj_elf_section_symbol_allowed,
    obj_elf_add_pseudo_ops,
    nullptr,
    obj_elf_read_begin,
    obj_elf_symbol_init,
};
