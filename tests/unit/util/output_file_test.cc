/*
 * Tests how an output file reaches its target and how temporaries are cleaned up. A place is
 * prepared, which picks the path to write and the method; the test writes that path, then installs
 * or discards the result and releases the place. Flags in output_place must be set before
 * preparing, and after a refusal it holds the name to report. The last tests exercise the registry
 * of temporaries in child processes that end by a signal or exit, while the parent inspects the
 * directory they leave behind.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "util/output-file.h"
#include "util/temp-file.h"

namespace {

// Each test works in a directory of its own under the scratch directory.
class OutputPlace : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in this buffer, so dir_ is taken from it only after the call.
    std::string templ = std::string(KAVO_TEST_TMP_DIR) + "/output-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // The name is quoted for the shell, so the scratch path must not contain a single quote.
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string at(const char *name) const { return dir_ + "/" + name; }
  // Opening truncates an existing file but keeps its inode, so its mode and its other links
  // survive.
  static void write_file(const std::string &name, const std::string &text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  // A file that cannot be opened also reads as an empty string.
  static std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Writes text to `name` by the rule; the result of installing it.
  static int replace(const std::string &name, const std::string &text, output_place *out) {
    // The caller supplies the place so that it can set flags such as keep_mode first. A refusal
    // returns -2; otherwise the result is that of the install, 0 on success.
    const char *written = prepare_output_place(out, name.c_str());
    if (written == nullptr) return -2;
    write_file(written, text);
    int result = install_output_place(out);
    release_output_place(out);
    return result;
  }
  std::string dir_;
};

// One kind of target with the method it calls for. holder differs from output where the new
// contents must show through a symbolic or hard link.
struct rule_case {
  const char *what;
  const char *setup;  // a shell command run in the directory first
  const char *output;
  output_method method;
  const char *holder;  // the file that holds the new contents afterwards
};

// Replacing a symbolic link must change the file at its end and keep the link. A file with two
// hard links has to be copied into: renaming over one.o would give that name a new inode and leave
// "old" in two.o.
TEST_F(OutputPlace, TheTargetDecidesHowItIsWritten) {
  const rule_case cases[] = {
      {"a new file", "true", "new.o", output_method::rename_temporary, "new.o"},
      {"a file of one link", "echo old > one.o", "one.o", output_method::rename_temporary,
       "one.o"},
      {"a symbolic link", "echo old > real.o && ln -s real.o link.o", "link.o",
       output_method::rename_temporary, "real.o"},
      {"a chain of links", "echo old > real.o && ln -s real.o a && ln -s a b", "b",
       output_method::rename_temporary, "real.o"},
      {"a dangling link", "mkdir sub && ln -s sub/made.o dangling.o", "dangling.o",
       output_method::rename_temporary, "sub/made.o"},
      {"a file of two links", "echo old > one.o && ln one.o two.o", "one.o",
       output_method::copy_temporary, "two.o"},
      {"a link to a file of two links", "echo old > one.o && ln one.o two.o && ln -s one.o l",
       "l", output_method::copy_temporary, "two.o"},
  };
  for (const rule_case &c : cases) {
    // Empties the directory first, so names such as one.o and real.o can be used again by later
    // rows.
    std::string command = "cd '" + dir_ + "' && rm -rf ./* && " + c.setup;
    ASSERT_EQ(system(command.c_str()), 0) << c.what;
    output_place out;
    const char *written = prepare_output_place(&out, at(c.output).c_str());
    ASSERT_NE(written, nullptr) << c.what;
    EXPECT_EQ(out.method, c.method) << c.what;
    // Both methods write to a temporary; they differ only in how it reaches the target.
    EXPECT_NE(out.temporary, nullptr) << c.what;
    write_file(written, "new");
    ASSERT_EQ(install_output_place(&out), 0) << c.what;
    release_output_place(&out);
    EXPECT_EQ(read_file(at(c.holder)), "new") << c.what;
    struct stat status;
    ASSERT_EQ(lstat(at(c.output).c_str(), &status), 0) << c.what;
    // lstat looks at the name itself, not at what it points to. Whether a link is expected is read
    // from the setup text, so a row that uses "ln -s" must have the link as its output.
    EXPECT_EQ(S_ISLNK(status.st_mode), std::string(c.setup).find("ln -s") != std::string::npos)
        << c.what;
    command = "test -z \"$(cd '" + dir_ + "' && find . -name 'st\?\?\?\?\?\?')\"";
    EXPECT_EQ(system(command.c_str()), 0) << c.what << ": a temporary is left";
  }
}

// A rename would replace the pipe with a regular file, so the given name itself is handed out. The
// test does not write to it, since opening a FIFO for writing blocks until a reader comes.
TEST_F(OutputPlace, AFifoIsWrittenInPlaceAndNeverRemoved) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
  output_place out;
  const char *written = prepare_output_place(&out, at("fifo").c_str());
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(out.method, output_method::in_place);
  EXPECT_EQ(out.temporary, nullptr);
  EXPECT_EQ(std::string(written), at("fifo"));
  discard_output_place(&out);
  release_output_place(&out);
  struct stat status;
  ASSERT_EQ(stat(at("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// The half-written contents went to the temporary, so dropping it leaves the old file whole.
TEST_F(OutputPlace, ADiscardedTemporaryLeavesTheTargetAsItWas) {
  write_file(at("keep.o"), "precious");
  output_place out;
  const char *written = prepare_output_place(&out, at("keep.o").c_str());
  ASSERT_NE(written, nullptr);
  write_file(written, "half");
  discard_output_place(&out);
  release_output_place(&out);
  EXPECT_EQ(read_file(at("keep.o")), "precious");
  EXPECT_NE(access(written, F_OK), 0);
}

// With no directory to hold the file, the refusal names the output itself, unlike the read-only
// case below, which names the directory.
TEST_F(OutputPlace, AMissingDirectoryIsRefusedUnderTheOutputsName) {
  output_place out;
  std::string name = at("no-dir/x.o");
  EXPECT_EQ(prepare_output_place(&out, name.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(std::string(out.refused), name);
  release_output_place(&out);
}

// A maker of temporaries that fails with the given errno.
template <int error>
char *failing_maker(const char *, int *fd) {
  *fd = -1;
  // The error is a template argument because a maker has no parameter for it; each value gives a
  // separate function with the signature prepare_output_place expects.
  errno = error;
  return nullptr;
}

// The maker replaces the usual one, so each error can be produced without a full disk or a
// read-only mount, and for root too.
struct refusal_case {
  const char *what;
  temp_file_maker maker;
  bool in_place;  // the existing file is written in place; else refused
};

// Only a directory that refuses a temporary by permission lets a file be
// written in place; one out of room, inodes or quota refuses the output,
// naming the directory, and leaves the file as it was.
TEST_F(OutputPlace, OnlyAPermissionRefusalWritesInPlace) {
  const refusal_case cases[] = {
      {"permission", failing_maker<EACCES>, true},
      {"operation", failing_maker<EPERM>, true},
      {"read-only file system", failing_maker<EROFS>, true},
      {"no room", failing_maker<ENOSPC>, false},
      {"no inode quota", failing_maker<EDQUOT>, false},
      {"too many files", failing_maker<EMFILE>, false},
  };
  for (const refusal_case &c : cases) {
    std::string keep = at("keep.o");
    write_file(keep, "precious");
    output_place out;
    const char *written = prepare_output_place(&out, keep.c_str(), c.maker);
    if (c.in_place) {
      ASSERT_NE(written, nullptr) << c.what;
      EXPECT_EQ(out.method, output_method::in_place) << c.what;
      EXPECT_EQ(std::string(written), at("keep.o")) << c.what;
    } else {
      // Saved at once, because the assertions and string building that follow may change errno.
      int error = errno;
      EXPECT_EQ(written, nullptr) << c.what;
      EXPECT_NE(error, 0) << c.what;
      // The reported name joins the output and the directory that refused the temporary, as in
      // "DIR/keep.o: DIR".
      EXPECT_EQ(output_refusal_name(out), at("keep.o") + ": " + dir_) << c.what;
    }
    release_output_place(&out);
    // Holds for the rows written in place too: preparing must not truncate the file, and this test
    // writes nothing to it.
    EXPECT_EQ(read_file(at("keep.o")), "precious") << c.what;
  }
}

// A file written in place that a failure changed is cut to nothing; one
// the run never changed (refused before it wrote) stays as it was.
TEST_F(OutputPlace, AFailedWriteInPlaceIsCutToNothing) {
  // Without a write, discarding must leave "precious" alone. After one, the old text is already
  // lost, and an empty file is left instead of "half", which could pass for a finished output.
  for (bool written : {false, true}) {
    write_file(at("keep.o"), "precious");
    output_place out;
    const char *name = prepare_output_place(&out, at("keep.o").c_str(), failing_maker<EACCES>);
    ASSERT_NE(name, nullptr);
    if (written) write_file(name, "half");
    discard_output_place(&out);
    release_output_place(&out);
    EXPECT_EQ(read_file(at("keep.o")), written ? "" : "precious");
  }
}

// A directory, by its own name or through a link, is refused and stays.
TEST_F(OutputPlace, ADirectoryIsNeverAnOutput) {
  ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
  // The link text is relative and resolves against the directory that holds the link, so "link"
  // leads to "dir" beside it.
  ASSERT_EQ(symlink("dir", at("link").c_str()), 0);
  for (const char *name : {"dir", "link"}) {
    std::string path = at(name);
    output_place out;
    EXPECT_EQ(prepare_output_place(&out, path.c_str()), nullptr) << name;
    EXPECT_EQ(errno, EISDIR) << name;
    // Here the target itself is at fault, so the name is the bare path with no directory added.
    EXPECT_EQ(output_refusal_name(out), path) << name;
    release_output_place(&out);
  }
  struct stat status;
  ASSERT_EQ(lstat(at("link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// A descriptor kept for the caller is the temporary's own.
TEST_F(OutputPlace, AKeptDescriptorWritesTheTemporary) {
  output_place out;
  // Has to be set before preparing, which is when the temporary is opened.
  out.keep_descriptor = true;
  const char *written = prepare_output_place(&out, at("new.o").c_str());
  ASSERT_NE(written, nullptr);
  ASSERT_GE(out.descriptor, 0);
  ASSERT_TRUE(write_fully(out.descriptor, "new", 3));
  // The caller closes the descriptor it asked for, and does so before the install.
  ASSERT_EQ(close(out.descriptor), 0);
  ASSERT_EQ(install_output_place(&out), 0);
  release_output_place(&out);
  EXPECT_EQ(read_file(at("new.o")), "new");
}

// Only a user whom the directory's mode binds sees the read-only rule.
TEST_F(OutputPlace, AReadOnlyDirectoryWritesAWritableFileInPlace) {
  if (geteuid() == 0) GTEST_SKIP() << "the directory's mode does not bind root";
  // The file is created while the directory is still writable; under mode 0555 no entry can be
  // added.
  ASSERT_EQ(mkdir(at("ro").c_str(), 0755), 0);
  write_file(at("ro/out.o"), "old");
  ASSERT_EQ(chmod(at("ro").c_str(), 0555), 0);
  output_place out;
  const char *written = prepare_output_place(&out, at("ro/out.o").c_str());
  ASSERT_NE(written, nullptr);
  // No temporary can be made beside the file, but the file itself is writable, so it is written
  // directly.
  EXPECT_EQ(out.method, output_method::in_place);
  EXPECT_EQ(std::string(written), at("ro/out.o"));
  release_output_place(&out);

  output_place input;
  // With reads_target set, the same file is refused instead of being overwritten in place.
  input.reads_target = true;
  EXPECT_EQ(prepare_output_place(&input, at("ro/out.o").c_str()), nullptr);
  EXPECT_EQ(std::string(input.refused), at("ro"));
  release_output_place(&input);

  // There is no existing file to fall back on, so the refusal of the directory is final.
  output_place fresh;
  EXPECT_EQ(prepare_output_place(&fresh, at("ro/new.o").c_str()), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(std::string(fresh.refused), at("ro"));
  release_output_place(&fresh);
  // Gives write permission back so that TearDown can remove the file inside.
  chmod(at("ro").c_str(), 0755);
}

TEST_F(OutputPlace, AKeptModeComesBackAfterTheRename) {
  write_file(at("prog"), "old");
  // 0751 has execute bits that a newly created data file would not get, so finding it afterwards
  // shows that it was carried over from the old file.
  ASSERT_EQ(chmod(at("prog").c_str(), 0751), 0);
  output_place out;
  out.keep_mode = true;
  ASSERT_EQ(replace(at("prog"), "new", &out), 0);
  struct stat status;
  ASSERT_EQ(stat(at("prog").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0751u);
}

// The registry's signal handler: the process removes what it remembered
// and still dies by the signal; what it forgot stays.
TEST_F(OutputPlace, ASignalRemovesTheRememberedTemporariesAndKills) {
  std::string remembered = at("remembered"), forgotten = at("forgotten");
  // The directory is remembered before the file inside it. Removing in that order would fail,
  // since a directory must be empty to be removed, so the file has to go first.
  std::string dir = at("dir"), inside = at("dir/file");
  // The default action of each of these signals ends the process.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1,
                            SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
    write_file(remembered, "x");
    write_file(forgotten, "x");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    write_file(inside, "x");
    // The child gets the files by name, so its removals are visible here while its registry and
    // handlers are not. It reaches exit(0) only if the signal failed to kill it, and that fails
    // the check.
    EXPECT_EXIT(
        {
          remember_temp_file(dir.c_str());
          remember_temp_file(remembered.c_str());
          remember_temp_file(inside.c_str());
          remember_temp_file(forgotten.c_str());
          forget_temp_file(forgotten.c_str());
          raise(signal_number);
          exit(0);
        },
        testing::KilledBySignal(signal_number), "");
    EXPECT_NE(access(remembered.c_str(), F_OK), 0) << signal_number;
    EXPECT_NE(access(dir.c_str(), F_OK), 0) << signal_number;
    EXPECT_EQ(access(forgotten.c_str(), F_OK), 0) << signal_number;
    // This file outlives the child by design. The remembered paths must already be gone, or the
    // mkdir of the next round would fail.
    unlink(forgotten.c_str());
  }
}

// SIG_IGN is in place before the first file is remembered, so the registry has to respect it.
// raise then returns and the child reaches exit(3). The file is forgotten first because exiting
// would remove it.
TEST_F(OutputPlace, ASignalIgnoredFromTheStartStaysIgnored) {
  std::string remembered = at("remembered");
  write_file(remembered, "x");
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        remember_temp_file(remembered.c_str());
        raise(SIGHUP);
        forget_temp_file(remembered.c_str());
        exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(access(remembered.c_str(), F_OK), 0);
}

// A handler the program installed itself stays: the registry does not
// take the signal over.
TEST_F(OutputPlace, ASignalCaughtAtTheStartKeepsItsHandler) {
  // Status 4 shows that the program's own handler ran; 3 would mean that the signal was lost.
  // _exit skips the exit handlers, so the remembered file stays.
  std::string remembered = at("remembered");
  write_file(remembered, "x");
  EXPECT_EXIT(
      {
        signal(SIGUSR1, [](int) { _exit(4); });
        remember_temp_file(remembered.c_str());
        raise(SIGUSR1);
        exit(3);
      },
      testing::ExitedWithCode(4), "");
  EXPECT_EQ(access(remembered.c_str(), F_OK), 0);
}

// A signal while the signals are held comes once the hold ends: what was
// made under the hold is complete, and the temporaries still go.
TEST_F(OutputPlace, AHeldSignalComesWhenTheHoldEnds) {
  // The holds nest: the signal raised in the inner one must stay pending when that ends, or "held"
  // would not be written. It arrives when the outer hold ends, before exit(0).
  std::string remembered = at("remembered"), done = at("done");
  write_file(remembered, "x");
  EXPECT_EXIT(
      {
        remember_temp_file(remembered.c_str());
        {
          temp_signals_blocked outer;
          {
            temp_signals_blocked inner;
            raise(SIGTERM);
          }
          std::ofstream(done) << "held";
        }
        exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(read_file(done), "held");
  EXPECT_NE(access(remembered.c_str(), F_OK), 0);
}

// No signal is involved here: an ordinary exit, even with a failure status, must clean up as well.
TEST_F(OutputPlace, ExitRemovesTheRememberedTemporaries) {
  std::string remembered = at("remembered");
  write_file(remembered, "x");
  EXPECT_EXIT(
      {
        remember_temp_file(remembered.c_str());
        exit(1);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_NE(access(remembered.c_str(), F_OK), 0);
}

}  // namespace
