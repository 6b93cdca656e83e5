// Demangling of compiled C++ (and Java, and Ada) symbol names: one entry
// point over two engines, the classic one for the older manglings and the
// one for the "_Z" scheme.
#pragma once

#include <string>

// Option bits of `demangle_options`.
constexpr int DEMANGLE_PARAMS = 0x0001;   // argument lists, "static", trailing qualifiers
constexpr int DEMANGLE_ANSI = 0x0002;     // const/volatile/__restrict; ANSI operator rows
constexpr int DEMANGLE_JAVA = 0x0004;     // Java style (also a style bit)
constexpr int DEMANGLE_VERBOSE = 0x0008;  // "_Z" engine: kinds, offsets, full std names
constexpr int DEMANGLE_TYPES = 0x0010;    // "_Z" engine: accept a bare type

// Style values; the style bits are those under DEMANGLE_STYLE_MASK.
constexpr int DEMANGLE_STYLE_NONE = -1;
constexpr int DEMANGLE_STYLE_AUTO = 0x0100;
constexpr int DEMANGLE_STYLE_KAVO = 0x0200;
constexpr int DEMANGLE_STYLE_LUCID = 0x0400;
constexpr int DEMANGLE_STYLE_ARM = 0x0800;
constexpr int DEMANGLE_STYLE_HP = 0x1000;
constexpr int DEMANGLE_STYLE_EDG = 0x2000;
constexpr int DEMANGLE_STYLE_KAVO_V3 = 0x4000;
constexpr int DEMANGLE_STYLE_JAVA = DEMANGLE_JAVA;
constexpr int DEMANGLE_STYLE_ADAX = 0x8000;
constexpr int DEMANGLE_STYLE_MASK = 0xff04;

struct demangle_style_row {
  const char *name;
  int value;
  const char *description;
};
extern const demangle_style_row demangle_styles[10];

// The demangled text of NAME in a block from alloc_or_die (the caller frees
// it), or null when no engine reads the name.
char *demangle_symbol(const char *name, int options);

// Makes VALUE the current style when it is one of the style table's values
// and returns it; otherwise returns 0 and changes nothing.
int demangle_set_style(int value);
int demangle_current_style();
// The value of the style with exactly that name, or 0.
int demangle_style_by_name(const char *name);
// Replaces the first of the marker characters (initially '$').
void set_demangle_marker(char ch);

// The operator table's code for the operator spelled TEXT, taken from the
// ANSI rows when OPTIONS carry DEMANGLE_ANSI and from the others otherwise.
const char *mangle_operator_name(const char *text, int options);
// The declaration name ("operator+=", "operator int") of a classic operator
// function name; 1 on success, 0 with RESULT empty otherwise.
int demangle_operator_name(const char *opname, std::string &result, int options);

// The "_Z" engine. abi_demangle reads "_Z" names (and, with DEMANGLE_TYPES,
// bare types); abi_demangle_java reads the Java dialect and gives other
// names back unchanged. Both return a block the caller frees, or null.
char *abi_demangle(const char *name, int options);
char *abi_demangle_java(const char *name);
// Constructor kind of a "_Z" name: 1 complete ("C1"), 2 base ("C2"),
// 3 allocating ("C3"); destructor kind: 1 deleting ("D0"), 2 complete
// ("D1"), 3 base ("D2"); 0 when there is none or the name does not demangle.
int abi_ctor_kind(const char *name);
int abi_dtor_kind(const char *name);
