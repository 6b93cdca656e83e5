/*
 * Tries a series of homes for a section, stopping at the first that fits: its group's output
 * section, a compatible output section of the same name, .text for warning sections, or none for
 * excluded ones. Failing these, place_orphan picks an anchor, builds new statements on a private
 * list with the ordinary script-building calls, and link_beside_anchor moves the result behind the
 * anchor. That move keeps three chains in step, each with its own tail: the descriptor's sections,
 * the statement list and the output section chain. Anchors and insertion links persist in
 * orphan_state, so each placement builds on earlier ones.
 */
#include "knit/knitorphan.h"

#include <cstring>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitgroups.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitlink.h"
#include "knit/knitmsg.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "util/intl.h"

orphan_section_adder orphan_add_section = add_section;

namespace {

// Statement names of the anchors, in anchor order; the relocation anchor
// has no one name and is found by find_rel_anchor.
constexpr const char *anchor_names[ORPHAN_ANCHOR_COUNT] = {
    ".text", ".rodata", ".data", ".sdata", ".bss", nullptr, ".interp",
};

bool starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool has(const tarn_section *s, uint32_t flag) { return (s->flags & flag) != 0; }

// A failed lookup is tried again for the next orphan: the statement may
// not exist yet, but once found it stays.
output_section_statement *anchor_statement(orphan_anchor &anchor, orphan_anchor_kind kind,
                                           const tarn_section *s) {
  if (anchor.os == nullptr)
    anchor.os = kind == ORPHAN_REL ? find_rel_anchor(s) : output_section_find(anchor_names[kind]);
  return anchor.os;
}

// Returns null for a section that is not allocated, or when no applicable rule has a statement;
// the new output section then stays where opening it put it.
orphan_anchor *choose_anchor(orphan_state &state, const tarn_section *s, const char *name) {
  if (!has(s, TARN_SEC_ALLOC)) return nullptr;
  const bool loaded = has(s, TARN_SEC_LOAD);
  const bool read_only = has(s, TARN_SEC_READONLY);
  const bool code = has(s, TARN_SEC_CODE);
  // Order is precedence, and a rule whose statement is missing gives way to the next that applies.
  // A loaded, read-only ".note.x" with contents goes by .interp; if the script has none, it falls
  // through to the .rodata rule. The .rel rule stands after the writable one, so only read-only
  // relocations reach it.
  const struct {
    bool applies;
    orphan_anchor_kind kind;
  } rules[] = {
      {loaded && starts_with(name, ".note"), ORPHAN_INTERP},
      {!has(s, TARN_SEC_HAS_CONTENTS),       ORPHAN_BSS},
      {has(s, TARN_SEC_SMALL_DATA),          ORPHAN_SDATA},
      {!read_only,                           ORPHAN_DATA},
      {loaded && starts_with(name, ".rel"),  ORPHAN_REL},
      {read_only && !code,                   ORPHAN_RODATA},
      {read_only && code,                    ORPHAN_TEXT},
  };
  for (const auto &rule : rules) {
    orphan_anchor &anchor = state.anchors[rule.kind];
    if (rule.applies && anchor_statement(anchor, rule.kind, s) != nullptr) return &anchor;
  }
  return nullptr;
}

bool is_c_identifier(const char *name) {
  for (const char *p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  }
  return true;
}

const char *symbol_name(const char *prefix, const char *name) {
  size_t prefix_length = strlen(prefix), length = strlen(name);
  // Allocated with the statements because the assignment built from the name keeps pointing at it.
  // For "__start_" and "foo" that is 8 + 3 + 1 bytes, the last for the terminator copied with the
  // name.
  auto *joined = static_cast<char *>(statement_alloc(prefix_length + length + 1));
  memcpy(joined, prefix, prefix_length);
  memcpy(joined + prefix_length, name, length + 1);
  return joined;
}

// The section after which an anchor's first orphan goes: the anchor's own
// output section, or while it has none, that of the nearest statement
// before it that has one.
tarn_section *section_before_first_orphan(const output_section_statement *anchor) {
  if (anchor->section != nullptr) return anchor->section;
  tarn_section *nearest = nullptr;
  // The chain runs through next_output, not header.next, which links the statements of one list.
  for (statement_header *h = output_section_chain.head; h != nullptr;) {
    auto *os = reinterpret_cast<output_section_statement *>(h);
    if (os == anchor) break;
    // A section without an owner is passed over, since the result's next link is used to splice
    // into an output descriptor's list.
    if (os->section != nullptr && os->section->owner != nullptr) nearest = os->section;
    h = reinterpret_cast<statement_header *>(os->next_output);
  }
  return nearest;
}

// `hint` is the link that likely holds the section (the list's tail when
// the section was made); the list is walked only when it does not.
void move_section_after(tarn_descriptor *output, tarn_section *section, tarn_section **place,
                        tarn_section **hint) {
  tarn_section **link = hint != nullptr && *hint == section ? hint : &output->sections;
  while (*link != nullptr && *link != section) link = &(*link)->next;
  if (*link == nullptr) return;
  *link = section->next;
  // The tail points at the next field of the last section. If that section is being unlinked, the
  // tail must step back to the link that held it, or later appends would hang off a moved section.
  if (output->section_tail == &section->next) output->section_tail = link;
  section->next = *place;
  *place = section;
  if (section->next == nullptr) output->section_tail = &section->next;
}

bool is_group_statement(const statement_header *h) {
  return h != nullptr && h->kind == STATEMENT_OUTPUT_SECTION &&
         reinterpret_cast<const output_section_statement *>(h)->group != nullptr;
}

void move_statement_after(output_section_statement *os, output_section_statement **place,
                          output_section_statement **old_tail) {
  // Opening the statement appended it where the chain's tail pointed; a
  // statement that already existed was not appended and stays where it is.
  if (*old_tail != os) return;
  *old_tail = nullptr;
  // Cutting the chain at the old tail takes the new statement off the end; the tail must be reset
  // before relinking, because the place may be that same link.
  output_section_chain.tail = reinterpret_cast<statement_header **>(old_tail);
  os->next_output = *place;
  *place = os;
  if (os->next_output == nullptr)
    output_section_chain.tail = reinterpret_cast<statement_header **>(&os->next_output);
}

void link_beside_anchor(orphan_anchor &anchor, output_section_statement *os,
                        statement_list &local, statement_list *old,
                        output_section_statement **old_chain_tail,
                        tarn_section **old_section_tail) {
  tarn_descriptor *output = os->section->owner;
  // Only the anchor's first orphan needs this search. If nothing suitable precedes the anchor, the
  // section stays where it was made, and later orphans still follow it through the link set below.
  if (anchor.section_link == nullptr) {
    tarn_section *before = section_before_first_orphan(anchor.os);
    if (before != nullptr && before != os->section) anchor.section_link = &before->next;
  }
  if (anchor.section_link != nullptr && output != nullptr)
    move_section_after(output, os->section, anchor.section_link,
                       output == knit_config.output ? old_section_tail : nullptr);
  anchor.section_link = &os->section->next;

  // An empty list means that opening the section added no statement, so there is nothing to
  // splice.
  if (local.head == nullptr) return;
  statement_header **where = anchor.statement_link;
  if (where == nullptr) {
    where = &anchor.os->header.next;
    anchor.os_link = &anchor.os->next_output;
  }
  // The statements of a group's members stay right after the one they
  // were put beside.
  while (is_group_statement(*where)) where = &(*where)->next;
  // Passes the same group members in the output section chain as the loop above does in the
  // statement list, so both orders agree.
  while (*anchor.os_link != nullptr && (*anchor.os_link)->group != nullptr)
    anchor.os_link = &(*anchor.os_link)->next_output;
  *local.tail = *where;
  *where = local.head;
  // Splicing at the very end of the caller's list moves its end, so its tail must follow or the
  // next append would overwrite the spliced statements.
  if (old->tail == where) old->tail = local.tail;
  // The next orphan goes after the whole block, so a "__stop_" assignment stays next to its own
  // section.
  anchor.statement_link = local.tail;
  move_statement_after(os, anchor.os_link, old_chain_tail);
  // False when the statement already existed and was not moved; the link then stays put.
  if (*anchor.os_link == os) anchor.os_link = &os->next_output;
}

}  // namespace

// Prefers the last allocated relocation section, then the last of the same .rel or .rela kind,
// then the last of either. The answer is cached in the anchor, so the first orphan to ask decides
// for both kinds.
output_section_statement *find_rel_anchor(const tarn_section *s) {
  const bool rela = starts_with(s->name, ".rela");
  output_section_statement *last = nullptr;
  output_section_statement *last_same_kind = nullptr;
  output_section_statement *last_allocated = nullptr;
  for (statement_header *h = output_section_chain.head; h != nullptr;) {
    auto *os = reinterpret_cast<output_section_statement *>(h);
    h = reinterpret_cast<statement_header *>(os->next_output);
    if (!starts_with(os->name, ".rel")) continue;
    const bool is_rela = starts_with(os->name, ".rela");
    const char *rest = os->name + (is_rela ? 5 : 4);
    // The walk ends at .rel.plt or .rela.plt, so no orphan is put after the PLT relocations by way
    // of this anchor. The suffix starts at 5 for ".rela.plt" and at 4 for ".rel.plt".
    if (strcmp(rest, ".plt") == 0) break;
    if (os->section != nullptr && !has(os->section, TARN_SEC_ALLOC)) break;
    last = os;
    if (is_rela == rela) last_same_kind = os;
    if (os->section != nullptr && has(os->section, TARN_SEC_ALLOC)) last_allocated = os;
  }
  if (last_allocated != nullptr) return last_allocated;
  return last_same_kind != nullptr ? last_same_kind : last;
}

bool place_orphan(orphan_state &state, input_statement *file, tarn_section *s) {
  const char *name = s->name;
  const bool relocatable = link_info.relocatable != 0;
  // A group's member goes beside the section it would have joined, or
  // where a new one would have gone, under its own name.
  const bool apart = keeps_group_apart(s);
  if (apart) {
    if (output_section_statement *os = find_group_output_section(s)) {
      orphan_add_section(&os->children, s, os, file);
      return true;
    }
  }

  bool renamed = false;
  if (!relocatable && link_info.combreloc && has(s, TARN_SEC_ALLOC) && starts_with(name, ".rel")) {
    // Combined relocations gather under one name: ".rela.data" becomes ".rela.dyn" and ".rel.data"
    // becomes ".rel.dyn". A renamed section also skips the uniqueness tests below, which would
    // otherwise split them up again.
    name = name[4] == 'a' ? ".rela.dyn" : ".rel.dyn";
    renamed = true;
  }

  if (renamed || (!knit_config.unique_orphans && !unique_section_p(name))) {
    // An output section that holds nothing yet, as one an address option
    // made for a name the script does not place, takes the orphan too.
    output_section_statement *os = output_section_find(name);
    // The XOR leaves only the flags that differ, so sections join when ALLOC and LOAD agree.
    // Differences in other flags, such as READONLY, do not keep them apart.
    if (os != nullptr &&
        (os->section == nullptr || !(os->section->state & TARN_SEC_STATE_HAS_INPUT) ||
         ((os->section->flags ^ s->flags) & (TARN_SEC_ALLOC | TARN_SEC_LOAD)) == 0)) {
      if (apart) os = group_output_section(os, s);
      orphan_add_section(&os->children, s, os, file);
      return true;
    }
  }

  output_section_statement *text = anchor_statement(state.anchors[ORPHAN_TEXT], ORPHAN_TEXT, s);
  if (!link_info.shared && !relocatable && starts_with(name, ".gnu.warning.") && text != nullptr) {
    orphan_add_section(&text->children, s, text, file);
    return true;
  }

  if (has(s, TARN_SEC_EXCLUDE) && !relocatable) {
    // Assigning the absolute section marks the excluded section as dealt with, without giving it
    // space in the output; an assignment already made is kept.
    if (s->output_section == nullptr) s->output_section = &tarn_absolute_section;
    return true;
  }

  orphan_anchor *anchor = choose_anchor(state, s, name);

  tarn_descriptor *output = knit_config.output;
  // The name is taken by an output section that was not joined above, so the new one needs a name
  // of its own. The counter lives in the state and carries over between orphans.
  if (!apart && output != nullptr && tarn_find_section(output, name) != nullptr) {
    name = tarn_get_unique_section_name(output, name, &state.orphan_name_counter);
    if (name == nullptr) error_msg(_("%F%P: place_orphan failed: %E\n"));
  }

  statement_list *old = statement_current;
  statement_list local;
  // With an anchor, everything built from here on collects on the local list, so it can be spliced
  // in as one block.
  if (anchor != nullptr) {
    list_init(&local);
    statement_current = &local;
  }

  // Tested on the final name, after any renaming. An alignment power of 3 makes "__start_" align
  // to 1 << 3 = 8, so that the symbol meets the section's aligned start.
  const bool bracketed = knit_config.build_constructors && is_c_identifier(name);
  if (bracketed)
    lang_add_assignment_statement(lexp_assign(
        '=', symbol_name("__start_", name), lexp_unary(ALIGN_K, lexp_int(1u << s->alignment_power))));

  lexp_node *address = nullptr;
  if (relocatable || (!has(s, TARN_SEC_ALLOC) && !has(s, TARN_SEC_LOAD))) address = lexp_int(0);
  lexp_node *load_base = nullptr;
  // Keeps the anchor's distance between load and run address. With the anchor at 0x2000 loaded at
  // 0x8000, an orphan at 0x2400 loads at 0x8000 - 0x2000 + 0x2400 = 0x8400.
  if (anchor != nullptr && anchor->os->load_base != nullptr)
    load_base = lexp_binary('+',
                            lexp_binary('-', anchor->os->load_base, lexp_name(ADDR, anchor->os->name)),
                            lexp_name(ADDR, name));

  // Both tails must be read before the output section is opened: they are how the later moves find
  // what was appended and tell a new statement from an existing one.
  auto **old_chain_tail = reinterpret_cast<output_section_statement **>(output_section_chain.tail);
  tarn_section **old_section_tail = output != nullptr ? output->section_tail : nullptr;
  if (apart)
    open_output_section(group_output_section(nullptr, s), address, 0, 0, nullptr, nullptr,
                        load_base);
  else
    enter_output_section(name, address, 0, 0, nullptr, nullptr, load_base);
  output_section_statement *os = current_output_section;
  orphan_add_section(&os->children, s, os, file);
  lang_close_output_section(nullptr, "*default*", nullptr, nullptr);

  if (bracketed) {
    // Chosen again after the close, so that "__stop_" lands behind the section on the same list as
    // "__start_".
    statement_current = anchor != nullptr ? &local : old;
    lang_add_assignment_statement(lexp_assign('=', symbol_name("__stop_", name), lexp_name(NAME, ".")));
  }
  // Restored before the splice and on the anchorless path too, since the local list ends with this
  // call.
  statement_current = old;

  if (anchor != nullptr && os->section != nullptr)
    link_beside_anchor(*anchor, os, local, old, old_chain_tail, old_section_tail);
  return true;
}
