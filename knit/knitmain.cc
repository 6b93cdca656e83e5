// The linker's entry point: prepares the process, chooses the emulation,
// reads the options and the linker script into the statement tree, and then
// runs the link phases.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitcallbacks.h"
#include "knit/knitcref.h"
#include "knit/knitemul.h"
#include "knit/knitfile.h"
#include "knit/knitgram.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitlink.h"
#include "knit/knitmap.h"
#include "knit/knitmsg.h"
#include "knit/knitoutput.h"
#include "knit/knitopts.h"
#include "knit/knitver.h"
#include "knit/knitwrite.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/libtarn.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/kavo-settings.h"
#include "util/output-file.h"
#include "util/path.h"
#include "util/run-time.h"
#include "util/standard-output.h"

namespace {

// A temporary output goes; an output written in place stays, a regular
// file cut to nothing once everything written for it is in it.
void remove_failed_output() {
  if (knit_config.output_filename == nullptr) return;
  tarn_descriptor *output = knit_config.output;
  if (output != nullptr && tarn_file_stream(output) != nullptr) {
    tarn_io_flush(output);  // nothing the library still holds for it outlives the stream
    fclose(tarn_file_stream(output));
    output->stream = nullptr;
  }
  discard_output_file();
}

bool check_script_directory(const char *dir) {
  std::string scripts = std::string(dir) + "/knitscripts";
  struct stat info;
  if (stat(scripts.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  add_library_path(dir, false);
  return true;
}

bool check_relative_directory(const char *program, const char *bin_dir, const char *lib_dir) {
  char *dir = program_relative_prefix(program, bin_dir, lib_dir);
  bool found = dir != nullptr && check_script_directory(dir);
  free(dir);
  return found;
}

void set_script_directory() {
  std::string lib_dir = std::string(kavo_settings.target_dir) + "/lib";
  std::string target_bin = std::string(kavo_settings.target_dir) + "/bin";
  const char *program = knit_config.program_name;
  if (check_relative_directory(program, kavo_settings.bindir, lib_dir.c_str())) return;
  if (check_relative_directory(program, target_bin.c_str(), lib_dir.c_str())) return;
  if (check_script_directory(lib_dir.c_str())) return;
  const char *slash = strrchr(program, '/');
  const char *backslash = strrchr(program, '\\');
  if (slash == nullptr || (backslash != nullptr && backslash > slash)) slash = backslash;
  if (slash == nullptr) return;
  std::string dir(program, slash - program);
  if (check_script_directory(dir.c_str())) return;
  check_script_directory((dir + "/../lib").c_str());
}

void keep_system_root() {
  if (knit_config.sysroot[0] == '\0') {
    knit_config.sysroot_length = -1;
    return;
  }
  knit_config.sysroot_canonical = canonical_path_copy(knit_config.sysroot);
  knit_config.sysroot_length = static_cast<int>(strlen(knit_config.sysroot_canonical));
}

void init_settings() {
  knit_config.output_filename = "a.out";
  knit_config.dynamic_link = false;
  knit_config.demangle = getenv("COLLECT_NO_DEMANGLE") == nullptr;
  add_architecture_name("");
  link_info.callbacks = &knit_link_callbacks;
}

// The script, the emulation and the main program meet only through hooks.
void connect_hooks() {
  script_callbacks.syslib = emul_syslib;
  script_callbacks.hll = emul_hll;
  script_callbacks.add_undefined = add_undefined;
  script_callbacks.set_output_name = [](const char *name) { set_output_name(name, true); };
  emulation_search = {emul_open_dynamic_archive, emul_find_potential_libraries,
                      emul_unrecognized_file};
  version_pattern_hook = emul_new_version_pattern;
}

void check_option_conflicts() {
  if (link_info.relocatable) {
    if (knit_config.gc_sections)
      error_msg(_("%P%F: --gc-sections and -r may not be used together\n"));
    else if (link_info.mpc860c0_window != 0)
      error_msg(_("%P%F: -r and --mpc860c0 may not be used together\n"));
    else if (knit_config.relax)
      error_msg(_("%P%F: --relax and -r may not be used together\n"));
    if (link_info.shared) error_msg(_("%P%F: -r and -shared may not be used together\n"));
  }
  if (!link_info.shared) {
    if (knit_config.filter_shlib != nullptr)
      error_msg(_("%P%F: -F may not be used without -shared\n"));
    if (knit_config.auxiliary_filters != nullptr)
      error_msg(_("%P%F: -f may not be used without -shared\n"));
  }
}

void read_default_script() {
  int is_file = 0;
  const char *script = emul_get_script(&is_file);
  if (is_file) {
    open_script_file(script);
  } else {
    script_file_name = nullptr;
    lex_include_string(script);
  }
  script_input_kind = SCRIPT_INPUT_SCRIPT;
  script_parse();
}

// Informational output: it goes straight to standard output, so that it
// never counts as a warning under --fatal-warnings.
void print_script() {
  static const char rule[] = "\n==================================================\n";
  fputs(script_file != nullptr ? _("using external linker script:")
                               : _("using internal linker script:"),
        stdout);
  fputs(rule, stdout);
  if (script_file != nullptr) {
    rewind(script_file);
    char block[8192];
    size_t count;
    while ((count = fread(block, 1, sizeof block, script_file)) > 0) fwrite(block, 1, count, stdout);
    rewind(script_file);
  } else {
    int is_file = 0;
    fputs(emul_get_script(&is_file), stdout);
  }
  fputs(rule, stdout);
}

void add_output_statement() {
  new_statement_of<output_statement>(STATEMENT_OUTPUT, statement_current)->name =
      knit_config.output_filename;
}

void open_map_file() {
  const char *name = knit_config.map_file_name;
  if (name == nullptr) return;
  knit_config.map_file = strcmp(name, "-") == 0 ? stdout : open_map_output(name);
}

// The planning half, the writer, then the reports that read the finished
// layout.
void run_link() {
  knit_link();
  tarn_descriptor *output = knit_config.output;
  if (link_info.relocatable)
    output->flags = (output->flags & ~TARN_EXECUTABLE) | TARN_HAS_RELOCS;
  else
    output->flags |= TARN_EXECUTABLE;
  knit_write();
  if (knit_config.map_file != nullptr) print_map();
  if (knit_config.cref)
    write_cref_report(knit_config.map_file != nullptr ? knit_config.map_file : stdout);
  if (nocrossref_lists != nullptr) check_nocrossrefs();
  // The map of a link that failed is kept too: it is what explains it.
  if (knit_config.map_file != nullptr) close_map_output(knit_config.map_file);
  knit_config.map_file = nullptr;
}

// The copy is an output like the link's own (util/output-file.h), with the
// output's mode: a failed copy leaves any earlier file of its name as it
// was, and fails the link.
bool copy_with_exe_suffix(const char *name) {
  const char *destination = knit_config.exe_copy_name.c_str();
  struct stat source;
  if (stat(name, &source) != 0) {
    error_msg(_("%P: unable to open for source of copy `%s'\n"), name);
    return false;
  }
  output_place target;
  const char *written = prepare_output_place(&target, destination);
  if (written == nullptr) {
    error_msg(_("%P: unable to open for destination of copy `%s'\n"), destination);
    release_output_place(&target);
    return false;
  }
  bool copied = simple_copy(name, written) == 0;
  if (copied && target.temporary != nullptr) chmod(written, source.st_mode & 0777);
  if (copied) copied = install_output_place(&target) == 0;
  if (!copied) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P: Error writing file `%s': %E\n"), destination);
    discard_output_place(&target);
  }
  release_output_place(&target);
  return copied;
}

// The data size is the peak resident size: the program break means nothing
// where the program and its heap lie anywhere in the address space.
void print_link_stats(long start_time) {
  long run_time = process_run_time() - start_time;
  fprintf(stderr, _("%s: total time in link: %ld.%06ld\n"), knit_config.program_name,
          run_time / 1000000, run_time % 1000000);
  fprintf(stderr, _("%s: data size %ld\n"), knit_config.program_name,
          process_peak_resident_size());
}

// What follows the final link: the output is kept only when the link went
// well (or --noinhibit-exec asks for it); otherwise the exit handler
// deletes it.
[[noreturn]] void finish_output(long start_time) {
  if (!knit_config.make_executable && !knit_config.force_make_executable) {
    if (knit_config.trace_files)
      error_msg(_("%P: link errors found, deleting executable `%s'\n"),
                knit_config.output_filename);
    exit_after_cleanup(1);
  }
  // A failed close frees the descriptor too: nothing may touch it after.
  tarn_descriptor *output = knit_config.output;
  knit_config.output = nullptr;
  if (!tarn_close_or_discard(output))
    error_msg(_("%F%s: final close failed: %E\n"), knit_config.output_file.name);
  install_output_file();
  int status = 0;
  if (!knit_config.exe_copy_name.empty() && !copy_with_exe_suffix(knit_config.output_filename))
    status = 1;
  if (knit_config.print_stats) print_link_stats(start_time);
  knit_config.output_filename = nullptr;
  exit_after_cleanup(status);
}

}  // namespace

[[noreturn]] void knit_main(int argc, char **argv) {
  long start_time = process_run_time();
  kavo_start_messages("knit", kavo_settings.localedir);
  knit_config.program_name = argv[0];
  alloc_set_program_name(argv[0]);
  tarn_set_message_prefix(argv[0]);
  tarn_library_init();
  register_exit_handler(remove_failed_output);
  keep_system_root();

  if (!tarn_select_default_target(kavo_settings.triplet)) {
    error_msg(_("%X%P: can't set TARN default target to `%s': %E\n"), kavo_settings.triplet);
    exit_after_cleanup(1);
  }

  init_settings();
  select_emulation(choose_emulation_name(argc, argv));
  knit_config.default_output_target = emul_choose_target(argc, argv);
  connect_hooks();

  knit_lang_init();
  emul_before_parse();
  knit_config.had_input_files = false;

  parse_knit_options(argc, argv);
  emul_set_symbols();
  check_option_conflicts();

  if (link_info.relocatable && link_info.strip == TARN_STRIP_ALL) {
    link_info.strip = TARN_STRIP_DEBUGGER;
    if (link_info.discard == TARN_DISCARD_SEC_MERGE) link_info.discard = TARN_DISCARD_ALL;
  }

  set_script_directory();
  if (script_file == nullptr) read_default_script();
  if (knit_config.verbose) print_script();
  add_output_statement();

  if (!knit_config.had_input_files) {
    if (knit_config.version_printed) exit_after_cleanup(0);
    error_msg(_("%P%F: no input files\n"));
  }
  if (knit_config.trace_files) {
    printf(_("%s: mode %s\n"), knit_config.program_name, current_emulation->name);
  }
  // An empty name would be found only when the finished output is renamed.
  if (knit_config.output_filename[0] == '\0') {
    errno = ENOENT;
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot open output file %s: %E\n"), knit_config.output_filename);
  }
  emul_after_parse();
  open_map_file();
  run_link();
  finish_output(start_time);
}

int main(int argc, char **argv) {
  check_standard_output_at_exit(argv[0]);
  knit_main(argc, argv);
}
