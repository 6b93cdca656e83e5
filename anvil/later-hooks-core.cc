// The least bodies of what the assembler core's directives and data
// emission call in modules not built yet: fix-up recording and section
// alignment (from the object writer), the call-frame watcher, and the
// directives of listings, conditionals, macros and stabs. Fix-ups are
// recorded for real, so that symbolic data is visible on the frchains until
// the writer settles it; .rept is real too, being a few lines.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include <strings.h>

#include "anvil/directives.h"
#include "anvil/ehopt.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/string-buffer.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "util/intl.h"

int fixups_made;

fix *fix_new_internal(frag *f, int32_t where, int size, symbol *add_symbol, symbol *subtract_symbol,
                      int32_t offset, int pcrel, int code) {
  if (size < 0 || size > 255) {
    msg_error(_("field fx_size too small to hold %d"), size);
    msg_internal_abort("write", __LINE__, "fix_new_internal");
  }
  ++fixups_made;
  auto *fixup = static_cast<fix *>(notes_alloc(sizeof(fix)));
  memset(fixup, 0, sizeof *fixup);
  fixup->fx_size = static_cast<uint8_t>(size);
  fixup->flags = pcrel ? FIX_PCREL : 0;
  fixup->frag_of = f;
  fixup->where = where;
  fixup->add_symbol = add_symbol;
  fixup->subtract_symbol = subtract_symbol;
  fixup->offset = offset;
  fixup->dot_value = expr_dot_offset;
  fixup->code = code;
  input_current_location(&fixup->file, &fixup->line);

  fix **first;
  fix **last;
  if (frchains_joined) {
    section_info *info = section_info_of(current_section);
    first = &info->first_fix;
    last = &info->last_fix;
  } else {
    first = &current_frchain->first_fix;
    last = &current_frchain->last_fix;
  }
  if (*first == nullptr)
    *first = fixup;
  else
    (*last)->next = fixup;
  *last = fixup;
  return fixup;
}

fix *fix_from_symbol(frag *f, int32_t where, int size, symbol *sym, int32_t offset, int pcrel, int code) {
  return fix_new_internal(f, where, size, sym, nullptr, offset, pcrel, code);
}

fix *fix_from_expr(frag *f, int32_t where, int size, expression *e, int pcrel, int code) {
  switch (e->op) {
    case op_absent:
      return fix_new_internal(f, where, size, nullptr, nullptr, 0, pcrel, code);
    case op_constant:
      return fix_new_internal(f, where, size, nullptr, nullptr, e->number, pcrel, code);
    case op_symbol:
      return fix_new_internal(f, where, size, e->add_symbol, nullptr, e->number, pcrel, code);
    case op_rva:
      return fix_new_internal(f, where, size, e->add_symbol, nullptr, e->number, pcrel, TARN_RELOC_RVA);
    case op_uminus:
      return fix_new_internal(f, where, size, nullptr, e->add_symbol, e->number, pcrel, code);
    case op_subtract:
      return fix_new_internal(f, where, size, e->add_symbol, e->op_symbol, e->number, pcrel, code);
    case op_register:
      msg_error("%s", _("register value used as expression"));
      return nullptr;
    default:
      return fix_new_internal(f, where, size, expr_make_symbol(e), nullptr, 0, pcrel, code);
  }
}

// Nothing watches call-frame data yet: every value is emitted as written.
int ehopt_watch_expression(expression *, int *) { return 0; }

void section_raise_alignment(tarn_section *section, int power) {
  if (section == nullptr || section == absolute_section) return;
  if (section->alignment_power < static_cast<unsigned>(power)) section->alignment_power = static_cast<unsigned>(power);
}

int section_alignment(tarn_section *section) {
  if (section == nullptr || section == absolute_section) return 0;
  return static_cast<int>(section->alignment_power);
}

// Listing directives only change the listing, so ignoring them is exact.
void listing_eject(int) { skip_statement(); }
void listing_list(int) { skip_statement(); }
void listing_nopage(int) { skip_statement(); }
void listing_psize(int) { skip_statement(); }
void listing_title(int) { skip_statement(); }

namespace {

// Ignoring these would assemble the wrong bytes, so they are refused.
void not_built_yet() {
  msg_error("%s", _("directive not supported yet"));
  skip_statement();
}

}  // namespace

void s_if(int) { not_built_yet(); }
void s_else(int) { not_built_yet(); }
void s_elseif(int) { not_built_yet(); }
void s_endif(int) { not_built_yet(); }
void s_ifc(int) { not_built_yet(); }
void s_ifdef(int) { not_built_yet(); }
void s_ifeqs(int) { not_built_yet(); }
void s_macro(int) { not_built_yet(); }
void s_mexit(int) { not_built_yet(); }
void s_purgem(int) { not_built_yet(); }
void s_irp(int) { not_built_yet(); }

namespace {

// A word at p equal to `word` in any case and not followed by a letter or
// digit.
bool directive_word_is(const char *p, const char *word) {
  size_t n = strlen(word);
  return strncasecmp(p, word, n) == 0 && !isalnum(static_cast<unsigned char>(p[n]));
}

// The lines up to the `end` directive that matches, nested `start`
// directives included; the cursor ends after the end line. False when the
// input ends first.
bool collect_block(const char *start, const char *end, std::string *body) {
  int depth = 1;
  for (;;) {
    if (input_cursor >= buffer_limit) {
      char *limit = input_next_buffer(&input_cursor);
      if (limit == nullptr) return false;
      buffer_limit = limit;
    }
    char *line = input_cursor;
    auto *newline = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(buffer_limit - line)));
    char *after = newline != nullptr ? newline + 1 : buffer_limit;
    input_cursor = after;
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    while (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '$') ++p;
    if (*p == ':') ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '.') {
      ++p;
      if (directive_word_is(p, start)) {
        ++depth;
      } else if (directive_word_is(p, end) && --depth == 0) {
        return true;
      }
    }
    body->append(line, static_cast<size_t>(after - line));
    // The reader counts the line it resumes after; these it never sees.
    input_count_line();
  }
}

// Expansions live in memory several times over (buffers, copies), and
// a 32-bit target cannot hold more anyway.
constexpr uint64_t MAX_REPEAT_BYTES = INT32_MAX;

}  // namespace

void s_rept(int) {
  int32_t count = parse_constant();
  require_end_of_statement();
  if (input_cursor[-1] == '\n') input_count_line();
  std::string body;
  if (!collect_block("rept", "endr", &body)) {
    msg_error(_("%s without %s"), "REPT", "ENDR");
    return;
  }
  if (count <= 0 || body.empty()) return;
  if (static_cast<uint64_t>(count) * body.size() > MAX_REPEAT_BYTES)
    msg_fatal(_(".rept count %ld too large: %lu bytes to repeat"), static_cast<long>(count),
              static_cast<unsigned long>(body.size()));
  string_buffer expansion;
  sb_new(&expansion);
  for (int32_t i = 0; i < count; ++i) sb_add_bytes(&expansion, body.data(), body.size());
  input_include_text(&expansion, input_cursor, true);
  sb_release(&expansion);
  buffer_limit = input_next_buffer(&input_cursor);
}
void s_stab(int) { not_built_yet(); }
