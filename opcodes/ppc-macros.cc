// The instruction macros: mnemonics that expand into the text of another
// instruction with operands computed by expressions. In an expansion "!" is
// or-not and "<>" gives -1 when its operands differ, so the shift amounts
// fold to a rotate count in 0..31 (or 0..63) without a conditional.
#include "opcodes/ppc.h"

// Each row rewrites one mnemonic as text: %0 to %3 stand for its operands in source order, and
// count is how many it takes. Operands used in arithmetic are parenthesized so that an expression
// keeps its grouping. A row applies if its flags share any bit with the CPU selection, with no
// separate word-width test as for opcodes. A right shift by n becomes a left rotate by 64-n or
// 32-n, but n = 0 must give 0: for srdi, n = 8 gives -8&63 = 56, and n = 0 gives ~63&63 = 0. In
// extrwi, 8 bits from bit 24 sum to 32, so "<>" yields 0 and the rotate is 0.
extern const ppc_macro_entry ppc_macros[] = {
  // name        count flags expansion
  { "extldi",    4, 0x91, "rldicr %0,%1,%3,(%2)-1" },
  { "extldi.",   4, 0x91, "rldicr. %0,%1,%3,(%2)-1" },
  { "extrdi",    4, 0x91, "rldicl %0,%1,(%2)+(%3),64-(%2)" },
  { "extrdi.",   4, 0x91, "rldicl. %0,%1,(%2)+(%3),64-(%2)" },
  { "insrdi",    4, 0x91, "rldimi %0,%1,64-((%2)+(%3)),%3" },
  { "insrdi.",   4, 0x91, "rldimi. %0,%1,64-((%2)+(%3)),%3" },
  { "rotrdi",    3, 0x91, "rldicl %0,%1,(-(%2)!63)&((%2)|63),0" },
  { "rotrdi.",   3, 0x91, "rldicl. %0,%1,(-(%2)!63)&((%2)|63),0" },
  { "sldi",      3, 0x91, "rldicr %0,%1,%2,63-(%2)" },
  { "sldi.",     3, 0x91, "rldicr. %0,%1,%2,63-(%2)" },
  { "srdi",      3, 0x91, "rldicl %0,%1,(-(%2)!63)&((%2)|63),%2" },
  { "srdi.",     3, 0x91, "rldicl. %0,%1,(-(%2)!63)&((%2)|63),%2" },
  { "clrrdi",    3, 0x91, "rldicr %0,%1,0,63-(%2)" },
  { "clrrdi.",   3, 0x91, "rldicr. %0,%1,0,63-(%2)" },
  { "clrlsldi",  4, 0x91, "rldic %0,%1,%3,(%2)-(%3)" },
  { "clrlsldi.", 4, 0x91, "rldic. %0,%1,%3,(%2)-(%3)" },
  { "extlwi",    4, 0xc1, "rlwinm %0,%1,%3,0,(%2)-1" },
  { "extlwi.",   4, 0xc1, "rlwinm. %0,%1,%3,0,(%2)-1" },
  { "extrwi",    4, 0xc1, "rlwinm %0,%1,((%2)+(%3))&((%2)+(%3)<>32),32-(%2),31" },
  { "extrwi.",   4, 0xc1, "rlwinm. %0,%1,((%2)+(%3))&((%2)+(%3)<>32),32-(%2),31" },
  { "inslwi",    4, 0xc1, "rlwimi %0,%1,(-(%3)!31)&((%3)|31),%3,(%2)+(%3)-1" },
  { "inslwi.",   4, 0xc1, "rlwimi. %0,%1,(-(%3)!31)&((%3)|31),%3,(%2)+(%3)-1" },
  { "insrwi",    4, 0xc1, "rlwimi %0,%1,32-((%2)+(%3)),%3,(%2)+(%3)-1" },
  { "insrwi.",   4, 0xc1, "rlwimi. %0,%1,32-((%2)+(%3)),%3,(%2)+(%3)-1" },
  { "rotrwi",    3, 0xc1, "rlwinm %0,%1,(-(%2)!31)&((%2)|31),0,31" },
  { "rotrwi.",   3, 0xc1, "rlwinm. %0,%1,(-(%2)!31)&((%2)|31),0,31" },
  { "slwi",      3, 0xc1, "rlwinm %0,%1,%2,0,31-(%2)" },
  { "sli",       3, 0xe2, "rlinm %0,%1,%2,0,31-(%2)" },
  { "slwi.",     3, 0xc1, "rlwinm. %0,%1,%2,0,31-(%2)" },
  { "sli.",      3, 0xe2, "rlinm. %0,%1,%2,0,31-(%2)" },
  { "srwi",      3, 0xc1, "rlwinm %0,%1,(-(%2)!31)&((%2)|31),%2,31" },
  { "sri",       3, 0xe2, "rlinm %0,%1,(-(%2)!31)&((%2)|31),%2,31" },
  { "srwi.",     3, 0xc1, "rlwinm. %0,%1,(-(%2)!31)&((%2)|31),%2,31" },
  { "sri.",      3, 0xe2, "rlinm. %0,%1,(-(%2)!31)&((%2)|31),%2,31" },
  { "clrrwi",    3, 0xc1, "rlwinm %0,%1,0,0,31-(%2)" },
  { "clrrwi.",   3, 0xc1, "rlwinm. %0,%1,0,0,31-(%2)" },
  { "clrlslwi",  4, 0xc1, "rlwinm %0,%1,%3,(%2)-(%3),31-(%3)" },
  { "clrlslwi.", 4, 0xc1, "rlwinm. %0,%1,%3,(%2)-(%3),31-(%3)" },
};

// The count follows from the array's size, so adding a row needs no second edit; it has to stand
// after the table, where that size is known. Without extern, a namespace-scope const would be
// local to this file.
extern const int ppc_num_macros = sizeof ppc_macros / sizeof ppc_macros[0];
