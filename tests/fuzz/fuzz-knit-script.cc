// The linker-script lexer and grammar over arbitrary text: the first byte
// picks the language (script, MRI script, version script, "--defsym"), the
// rest is the text. A fatal script error ends the parse, not the run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "knit/knit.h"
#include "knit/knitgram.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmri.h"
#include "util/alloc.h"

namespace {

// Thrown by the exit path in place of ending the process.
struct abandoned_parse {};

void back_to_the_fuzzer() { throw abandoned_parse{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static bool started = false;
  if (!started) {
    started = true;
    knit_lang_init();
  }
  static std::string text;
  text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
  knit_config = knit_settings{};
  exit_cleanup_hook = back_to_the_fuzzer;
  try {
    list_init(&statement_root);
    statement_current = &statement_root;
    mri_clear();
    script_file_name = nullptr;
    script_input_kind = static_cast<script_input>(1 + data[0] % 4);
    parsing_defsym = script_input_kind == SCRIPT_INPUT_DEFSYM;
    lex_string = text.c_str();
    lex_include_string(text.c_str());
    script_parse();
  } catch (const abandoned_parse &) {
  }
  lex_reset();
  return 0;
}
