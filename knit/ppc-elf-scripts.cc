/*
 * Builds PowerPC linker scripts as text from one template and picks which of eight variants suits
 * a link. A link's flags go through ppc_choose_script to a kind, and the kind indexes a table of
 * shapes whose flags switch parts of the template on, off or to another place. script_writer then
 * goes through the output sections in address order, from the read-only segment through data and
 * small data to zero-initialised data, with debugging sections last, appending text line by line.
 * Built-in texts are made on first request and kept for the rest of the run.
 */
#include "knit/ppc-elf-scripts.h"

#include <array>

#include "util/kavo-settings.h"

namespace {

// One kind of link, described by the ways its script departs from the
// default one.
struct script_shape {
  // Ends up inside the script's opening comment, so it must not contain the characters that close
  // a comment.
  const char *title;
  bool relocatable;    // -r and -Ur: addresses 0, no assignments, own names only
  bool constructors;   // -Ur: SORT(CONSTRUCTORS) even so
  bool shared;         // no .interp, starts at 0, small read-only data after .got
  bool combreloc;      // relocation sections merged into .rel.dyn and .rela.dyn
  bool adjust_data;    // the data segment starts on the next 64-KiB page
};

// Indexed by ppc_script_kind, so the rows must stay in the order of that enum, as must the
// suffixes below. The -n row and the default row have the same flags and give scripts that differ
// only in their title.
constexpr script_shape shapes[PPC_SCRIPT_KINDS] = {
    {"Script for -Ur: relocatable link that also builds constructor tables", true, true, false, false, false},
    {"Script for -r: relocatable link", true, false, false, false, false},
    {"Script for -N: text and data share pages; data not page aligned", false, false, false, false, false},
    {"Script for -n: text and data share pages", false, false, false, false, true},
    {"Script for -shared: shared library with merged relocation sections", false, false, true, true, true},
    {"Script for -shared -z nocombreloc: shared library", false, false, true, false, true},
    {"Script for executables with merged relocation sections", false, false, false, true, true},
    {"Default linker script, for normal executables", false, false, false, false, true},
};

constexpr const char *suffixes[PPC_SCRIPT_KINDS] = {".xu", ".xr", ".xbn", ".xn",
                                                     ".xsc", ".xs", ".xc", ".x"};

// The relocation output sections: name stem and the input sections beyond
// the stem itself ("" when there are none).
struct reloc_row {
  // Has no leading dot, since the prefix ".rel." or ".rela." supplies it.
  const char *stem;
  const char *linkonce;  // the .gnu.linkonce letter, or null
  bool rel;
  bool rela;
};

// Row order becomes the order of the separate relocation sections, or of the patterns inside the
// merged ones.
constexpr reloc_row reloc_rows[] = {
    {"init",   nullptr, true,  true},
    {"text",   "t",     true,  true},
    {"fini",   nullptr, true,  true},
    {"rodata", "r",     true,  true},
    {"data",   "d",     true,  true},
    {"tdata",  "td",    true,  true},
    {"tbss",   "tb",    true,  true},
    {"ctors",  nullptr, true,  true},
    {"dtors",  nullptr, true,  true},
    {"got",    nullptr, true,  true},
    {"got1",   nullptr, false, true},
    {"got2",   nullptr, false, true},
    {"sdata",  "s",     true,  true},
    {"sbss",   "sb",    true,  true},
    {"sdata2", "s2",    true,  true},
    {"sbss2",  "sb2",   true,  true},
    {"bss",    "b",     true,  true},
};

// One object makes one script: text is only appended to, so a second call of write() would return
// the first script followed by another.
class script_writer {
 public:
  // Keeps a reference and a bare pointer, copying neither, so the shape and the directory string
  // must outlive the writer.
  script_writer(const script_shape &shape, const char *libdir) : s(shape), libdir(libdir) {}

  // The order of the calls is the order of the sections in memory, because the location counter
  // runs on from one section to the next. In a relocatable link the sections carry address 0 and
  // the assignments vanish, so the same sequence yields little more than a list of sections.
  std::string write() {
    line(std::string("/* ") + s.title + " */");
    line("OUTPUT_FORMAT(\"elf32-powerpc\", \"elf32-powerpc\",");
    line("              \"elf32-powerpc\")");
    line("OUTPUT_ARCH(powerpc:common)");
    line("ENTRY(_start)");
    if (!s.relocatable) {
      line(std::string("SEARCH_DIR(\"") + libdir + "\");");
      line("PROVIDE (__stack = 0); PROVIDE (___stack = 0);");
    }
    line("SECTIONS");
    line("{");
    line("  /* The read-only segment: headers, dynamic tables, code, constants.  */");
    // Starting past SIZEOF_HEADERS leaves room for the ELF headers at the front of the first
    // segment. With 0x100 bytes of headers an executable's first section starts at 0x01800100, a
    // shared library's at 0x100.
    assign(s.shared ? ". = 0 + SIZEOF_HEADERS;" : ". = 0x01800000 + SIZEOF_HEADERS;");
    if (!s.shared) simple(".interp", "*(.interp)");
    simple(".hash", "*(.hash)");
    simple(".dynsym", "*(.dynsym)");
    simple(".dynstr", "*(.dynstr)");
    simple(".gnu.version", "*(.gnu.version)");
    simple(".gnu.version_d", "*(.gnu.version_d)");
    simple(".gnu.version_r", "*(.gnu.version_r)");
    relocations();
    simple(".rel.plt", "*(.rel.plt)");
    simple(".rela.plt", "*(.rela.plt)");
    // KEEP protects the pieces of .init from --gc-sections, which could otherwise drop them
    // because no symbol reference need lead to them.
    filled(".init", "    KEEP (*(.init))");
    filled(".text", std::string("    *(.text .stub") + (s.relocatable ? "" : " .text.* .gnu.linkonce.t.*") +
                        ")\n"
                        "    *(.gnu.warning)");
    filled(".fini", "    KEEP (*(.fini))");
    assign("PROVIDE (__etext = .);");
    assign("PROVIDE (_etext = .);");
    assign("PROVIDE (etext = .);");
    simple(".rodata", own(".rodata", "r"));
    simple(".rodata1", "*(.rodata1)");
    if (!s.shared) small_read_only();
    line("  .eh_frame_hdr : { *(.eh_frame_hdr) }");
    line("  /* The data segment: on the next 64-KiB page, at the same offset.  */");
    // Keeping the offset within the page lets both segments lie back to back in the file and still
    // be mapped by pages. From 0x01801234, ALIGN gives 0x01810000 and the low bits add 0x1234, so
    // data starts at 0x01811234. A location already on a 64-KiB boundary stays where it is.
    assign(s.adjust_data ? ". = ALIGN(0x10000) + (. & (0x10000 - 1));" : ". = .;");
    line("  /* Array labels outside the sections, so that empty arrays make no");
    line("     sections; each start is taken back from the end, since an array");
    line("     aligned beyond a word starts past the word-aligned location.  */");
    assign(". = ALIGN(32 / 8);");
    array(".preinit_array", "__preinit_array");
    array(".init_array", "__init_array");
    array(".fini_array", "__fini_array");
    line(section_head(".data") + "          :");
    line("  {");
    line("    " + own(".data", "d"));
    // Plain -r leaves the constructor tables to the final link; building them here as well is what
    // sets -Ur apart.
    if (!s.relocatable || s.constructors) line("    SORT(CONSTRUCTORS)");
    line("  }");
    simple(".data1", "*(.data1)");
    simple(".tdata", own(".tdata", "td"));
    simple(".tbss", own(".tbss", "tb") + (s.relocatable ? "" : " *(.tcommon)"));
    simple(".eh_frame", "KEEP (*(.eh_frame))");
    simple(".gcc_except_table", "*(.gcc_except_table)");
    simple(".fixup", "*(.fixup)");
    simple(".got1", "*(.got1)");
    simple(".got2", "*(.got2)");
    simple(".dynamic", "*(.dynamic)");
    // The tables are ordered by input section names, which a relocatable link has to leave intact
    // for the final link to sort by.
    if (!s.relocatable) {
      constructor_table(".ctors");
      constructor_table(".dtors");
    }
    simple(".jcr", "KEEP (*(.jcr))");
    simple(".got", "*(.got.plt) *(.got)");
    if (s.shared) small_read_only();
    line("  /* Small data together, reachable from one base register; initialised");
    line("     data before the uninitialised.  */");
    line(section_head(".sdata") + "          :");
    line("  {");
    line("    " + own(".sdata", "s"));
    line("  }");
    // These marks stand between .sdata and .sbss, so that everything from __bss_start to _end,
    // .plt included, lies after the initialised data.
    assign("_edata = .;");
    assign("PROVIDE (edata = .);");
    assign("__bss_start = .;");
    line(section_head(".sbss") + "           :");
    line("  {");
    inner_assign("PROVIDE (__sbss_start = .);");
    inner_assign("PROVIDE (___sbss_start = .);");
    line("    *(.dynsbss)");
    line("    " + own(".sbss", "sb"));
    line("    *(.scommon)");
    inner_assign("PROVIDE (__sbss_end = .);");
    inner_assign("PROVIDE (___sbss_end = .);");
    line("  }");
    simple(".plt", "*(.plt)");
    line(section_head(".bss") + "            :");
    line("  {");
    line("   *(.dynbss)");
    line("   " + own(".bss", "b"));
    line("   *(COMMON)");
    line("   /* Aligned inside and after, so that _end is aligned with or");
    line("      without a .bss section.  */");
    inner_assign(". = ALIGN(32 / 8);");
    line("  }");
    assign(". = ALIGN(32 / 8);");
    assign("_end = .;");
    assign("__end = .;");
    assign("PROVIDE (end = .);");
    debugging();
    line("}");
    return text;
  }

 private:
  void line(const std::string &l) { text += l + "\n"; }
  // Drops the assignment in a relocatable link, where addresses are not final and a symbol such as
  // _end would be defined too early, with a meaningless value.
  void assign(const char *a) {
    if (!s.relocatable) line(std::string("  ") + a);
  }
  void inner_assign(const char *a) {
    if (!s.relocatable) line(std::string("    ") + a);
  }
  // The name with the address 0 of a relocatable link.
  std::string section_head(const char *name) {
    return std::string("  ") + name + (s.relocatable ? " 0" : "");
  }
  // Pads the name so that the colons line up at column 18. ".interp" is padded, while
  // ".gcc_except_table" is already past the column and keeps just the one blank.
  void simple(const char *name, const std::string &body) {
    // The blank before ":" matters: a colon continues a name.
    std::string head = section_head(name) + ' ';
    while (head.size() < 18) head += ' ';
    line(head + ": { " + body + " }");
  }
  void filled(const char *name, const std::string &body) {
    line(section_head(name) + "           :");
    line("  {");
    line(body);
    // "=0" is the fill value for gaps between the input pieces of a code section; a relocatable
    // link does without it.
    line(s.relocatable ? "  }" : "  } =0");
  }
  // "*(.x .x.* .gnu.linkonce.L.*)", or "*(.x)" in a relocatable link.
  std::string own(const char *name, const char *linkonce) {
    // For ".data" and "d" the result is "*(.data .data.* .gnu.linkonce.d.*)". A relocatable link
    // matches the bare name alone, so that sections like .data.foo keep their own names for the
    // final link.
    if (s.relocatable || linkonce == nullptr) return std::string("*(") + name + ")";
    return std::string("*(") + name + " " + name + ".* .gnu.linkonce." + linkonce + ".*)";
  }
  // The linkonce name takes the prefix too: the text row with ".rel." gives "*(.rel.text
  // .rel.text.* .rel.gnu.linkonce.t.*)".
  std::string reloc_patterns(const reloc_row &row, const char *prefix) {
    std::string name = std::string(prefix) + row.stem;
    if (s.relocatable || row.linkonce == nullptr) return "*(" + name + ")";
    return "*(" + name + " " + name + ".* " + prefix + "gnu.linkonce." + row.linkonce + ".*)";
  }
  void relocations() {
    if (s.combreloc) {
      // The character at index 4 tells the prefixes apart: it is '.' in ".rel." and 'a' in
      // ".rela.". The first round gathers the rows marked rel, the second those marked rela. The
      // .plt relocations stay outside in both cases, since write() adds their sections itself.
      for (const char *prefix : {".rel.", ".rela."}) {
        line(section_head(prefix[4] == 'a' ? ".rela.dyn" : ".rel.dyn") + "        :");
        line("    {");
        for (const reloc_row &row : reloc_rows)
          if (prefix[4] == 'a' ? row.rela : row.rel) line("      " + reloc_patterns(row, prefix));
        line("    }");
      }
      return;
    }
    for (const reloc_row &row : reloc_rows) {
      if (row.rel) simple((std::string(".rel.") + row.stem).c_str(), reloc_patterns(row, ".rel."));
      if (row.rela) simple((std::string(".rela.") + row.stem).c_str(), reloc_patterns(row, ".rela."));
    }
  }
  // Called from one of two places in write(), so the pair appears once in a script: before the
  // data segment, or after .got in a shared library.
  void small_read_only() {
    simple(".sdata2", own(".sdata2", "s2"));
    simple(".sbss2", own(".sbss2", "sb2"));
  }
  // The boundary symbols are provided for executables only, as it is their start-up code that runs
  // the arrays through them. Shared libraries get the sorted sections without symbols.
  void array(const char *name, const char *symbol) {
    bool provide = !s.relocatable && !s.shared;
    if (s.relocatable) {
      simple(name, std::string("*(") + name + ")");
    } else {
      // Entries with a priority first, in ascending order, then the rest:
      // the start-up code runs the array from its start.
      line(section_head(name) + "     :");
      line("  {");
      line(std::string("    KEEP (*(SORT(") + name + ".*)))");
      line(std::string("    KEEP (*(") + name + "))");
      line("  }");
    }
    if (!provide) return;
    // Comes after the section, when the location counter is at its end. Two 4-byte entries ending
    // at 0x01810010 give SIZEOF 8 and a start of 0x01810008; an empty array gives equal start and
    // end, so a loop over it does nothing.
    line(std::string("  PROVIDE (") + symbol + "_start = . - SIZEOF (" + name + "));");
    line(std::string("  PROVIDE (") + symbol + "_end = .);");
  }
  // An input section goes to the first pattern that matches it, so the order of these lines is the
  // order of the table. The crtbegin piece must come first because it marks the head of the list.
  // The second line leaves out crtend, the third adds the entries with a priority sorted by name,
  // and the last then finds only the crtend piece, which ends the list.
  void constructor_table(const char *name) {
    line(section_head(name) + "          :");
    line("  {");
    line(std::string("    KEEP (*crtbegin*.o(") + name + "))");
    line(std::string("    KEEP (*(EXCLUDE_FILE (*crtend*.o ) ") + name + "))");
    line(std::string("    KEEP (*(SORT(") + name + ".*)))");
    line(std::string("    KEEP (*(") + name + "))");
    line("  }");
  }
  // Has address 0 in all kinds of link, not just relocatable ones, because debugging data refers
  // to places by their offset from the start of a section.
  void debugging() {
    static constexpr const char *rows[][2] = {
        {".stab", "*(.stab)"},
        {".stabstr", "*(.stabstr)"},
        {".stab.excl", "*(.stab.excl)"},
        {".stab.exclstr", "*(.stab.exclstr)"},
        {".stab.index", "*(.stab.index)"},
        {".stab.indexstr", "*(.stab.indexstr)"},
        {".comment", "*(.comment)"},
        {".debug", "*(.debug)"},
        {".line", "*(.line)"},
        {".debug_srcinfo", "*(.debug_srcinfo)"},
        {".debug_sfnames", "*(.debug_sfnames)"},
        {".debug_aranges", "*(.debug_aranges)"},
        {".debug_pubnames", "*(.debug_pubnames)"},
        {".debug_info", "*(.debug_info .gnu.linkonce.wi.*)"},
        {".debug_abbrev", "*(.debug_abbrev)"},
        {".debug_line", "*(.debug_line)"},
        {".debug_frame", "*(.debug_frame)"},
        {".debug_str", "*(.debug_str)"},
        {".debug_loc", "*(.debug_loc)"},
        {".debug_macinfo", "*(.debug_macinfo)"},
        {".debug_weaknames", "*(.debug_weaknames)"},
        {".debug_funcnames", "*(.debug_funcnames)"},
        {".debug_typenames", "*(.debug_typenames)"},
        {".debug_varnames", "*(.debug_varnames)"},
    };
    line("  /* Debugging sections, not loaded.  */");
    for (const auto &row : rows) {
      std::string head = std::string("  ") + row[0];
      while (head.size() < 17) head += ' ';
      line(head + " 0 : { " + row[1] + " }");
    }
  }

  const script_shape &s;
  const char *libdir;
  std::string text;
};

}  // namespace

const char *ppc_script_suffix(ppc_script_kind kind) { return suffixes[kind]; }

// The order of the tests decides when several flags are set. Relocatable links win over
// everything, and build_constructors counts only with them. Writable text, then missing demand
// paging, come before shared, so a shared link with either gets the -N or -n script. A
// demand-paged executable with read-only text and combreloc reaches PPC_SCRIPT_COMBRELOC.
ppc_script_kind ppc_choose_script(const ppc_script_link &link) {
  if (link.relocatable && link.build_constructors) return PPC_SCRIPT_UR;
  if (link.relocatable) return PPC_SCRIPT_R;
  if (!link.text_read_only) return PPC_SCRIPT_N_OMAGIC;
  if (!link.demand_paged) return PPC_SCRIPT_N_NMAGIC;
  if (link.shared && link.combreloc) return PPC_SCRIPT_SHARED_COMBRELOC;
  if (link.shared) return PPC_SCRIPT_SHARED;
  if (link.combreloc) return PPC_SCRIPT_COMBRELOC;
  return PPC_SCRIPT_DEFAULT;
}

// The kind is used as an index unchecked, so it must lie between 0 and PPC_SCRIPT_KINDS - 1.
std::string ppc_script_text(ppc_script_kind kind, const char *libdir) {
  return script_writer(shapes[kind], libdir).write();
}

const char *ppc_builtin_script(ppc_script_kind kind) {
  static std::array<std::string, PPC_SCRIPT_KINDS> texts;
  // An empty string means not made yet, which works because a finished script always has text. The
  // library directory is read at this moment, so changing the setting later does not alter a kind
  // already made. The returned pointer stays good because the string is not touched again.
  if (texts[kind].empty()) texts[kind] = ppc_script_text(kind, kavo_settings.script_libdir);
  return texts[kind].c_str();
}
