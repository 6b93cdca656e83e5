/*
 * Tests how a file's format is recognized by asking target vectors in turn. Most tests replace the
 * real vectors with four mocks: a test sets the answer each mock gives, runs the scan over the
 * mock list, then looks at the chosen target, the error and the number of times a mock was asked.
 * The answers and counters are globals because a probe is a plain function with no place for test
 * data, so SetUp resets them before each test. The last tests use the real vectors on short files,
 * where a probe must reject input it cannot read in full.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "targets_fixture.h"

namespace {

// What a mock reports. Only match returns a vector; the others return null and differ in the error
// they record. The scan treats no as a plain rejection, the two near answers as weaker candidates,
// and truncated as a reason to stop.
enum class answer { match, no, near_member, near_ambiguous, truncated };

constexpr int MOCKS = 4;
answer answers[MOCKS];
int probes[MOCKS];
// Declared ahead because the probes return entries of the mocks array, while that array is built
// from the probes.
const tarn_target_vector *mock(int n);

// The template argument gives each mock its own function, and so its own answer and counter,
// though a probe receives nothing but the descriptor.
template <int N>
const tarn_target_vector *mock_probe(tarn_descriptor *) {
  // Counted before the answer is looked up, so rejections count as well.
  ++probes[N];
  switch (answers[N]) {
    case answer::match: return mock(N);
    case answer::no: tarn_record_error(TARN_ERR_WRONG_FORMAT); break;
    case answer::near_member: tarn_record_error(TARN_ERR_WRONG_MEMBER_FORMAT); break;
    case answer::near_ambiguous: tarn_record_error(TARN_ERR_AMBIGUOUS); break;
    case answer::truncated: tarn_record_error(TARN_ERR_TRUNCATED); break;
  }
  return nullptr;
}

constexpr tarn_target_vector mock_vector(const char *name, tarn_probe_fn probe) {
  // The probe fills slots 1 and 2 of the format table, which makes a mock answer for objects and
  // archives alike; the outer slots refuse.
  return {.name = name,
          .probe_format = {_tarn_not_this_format, probe, probe, _tarn_not_this_format}};
}

const tarn_target_vector mocks[MOCKS] = {
    mock_vector("mock-a", mock_probe<0>),
    mock_vector("mock-b", mock_probe<1>),
    mock_vector("mock-c", mock_probe<2>),
    mock_vector("mock-d", mock_probe<3>),
};

const tarn_target_vector *mock(int n) { return &mocks[n]; }

// Raw binary stands in the list, as in the real one, and must be passed over.
const tarn_target_vector *const mock_list[] = {&mocks[0], &mocks[1], &tarn_binary_vec, &mocks[2],
                                               &mocks[3], nullptr};

// Opens a small file for each test with all mocks set to refuse, so a test states only the answers
// that matter to it.
class TarnRecognition : public TarnFileFixture {
 protected:
  void SetUp() override {
    saved_default_ = tarn_default_vector;
    // With the default outside the list, no mock gets the default's priority unless the test
    // assigns it.
    tarn_default_vector = &tarn_elf32_powerpc_vec;  // in no mock list
    for (int i = 0; i < MOCKS; ++i) answers[i] = answer::no, probes[i] = 0;
    // The content has no influence, since the mocks do not read it; recognition just needs an open
    // descriptor.
    static const char bytes[] = "any file at all";
    open_bytes(bytes, sizeof bytes);
    // Kept because a failed recognition must put back the target the descriptor had before.
    original_target_ = descriptor_->target;
  }
  void TearDown() override {
    tarn_default_vector = saved_default_;
    TarnFileFixture::TearDown();
  }

  bool recognize(const char ***names = nullptr) {
    return _tarn_probe_format_over(descriptor_, TARN_FORMAT_OBJECT, names, mock_list);
  }

  // Checks everything an ambiguous result leaves behind: the error, the untouched descriptor and
  // the candidate names. It also frees the name array, so the caller must not use the array
  // afterwards.
  void expect_ambiguous(const char **names, std::vector<std::string> want) {
    EXPECT_EQ(tarn_last_error(), TARN_ERR_AMBIGUOUS);
    EXPECT_EQ(descriptor_->target, original_target_);
    EXPECT_EQ(descriptor_->format, TARN_FORMAT_UNKNOWN);
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got;
    for (const char **n = names; *n; ++n) got.emplace_back(*n);
    EXPECT_EQ(got, want);
    free(names);
  }

  const tarn_target_vector *saved_default_ = nullptr;
  const tarn_target_vector *original_target_ = nullptr;
};

// The scan meets mock-a first and it matches, but the default mock-b matches next, takes over and
// ends the scan, so mock-c is not asked.
TEST_F(TarnRecognition, DefaultVectorWinsOverEarlierMatchAndEndsTheScan) {
  tarn_default_vector = &mocks[1];
  answers[0] = answers[1] = answers[2] = answer::match;
  EXPECT_TRUE(recognize());
  EXPECT_EQ(descriptor_->target, &mocks[1]);
  EXPECT_EQ(descriptor_->format, TARN_FORMAT_OBJECT);
  EXPECT_EQ(probes[2], 0);
}

TEST_F(TarnRecognition, SingleMatchWins) {
  answers[2] = answer::match;
  answers[3] = answer::near_member;  // a near match does not compete with a full one
  const char **names = nullptr;
  EXPECT_TRUE(recognize(&names));
  EXPECT_EQ(descriptor_->target, &mocks[2]);
  EXPECT_EQ(names, nullptr);
}

// Both matches must be found before the call can fail, so the scan goes on after the first. The
// names follow the list, not the order in which the answers were set.
TEST_F(TarnRecognition, TwoMatchesWithoutDefaultAreAmbiguousInListOrder) {
  answers[3] = answers[0] = answer::match;
  const char **names = nullptr;
  EXPECT_FALSE(recognize(&names));
  expect_ambiguous(names, {"mock-a", "mock-d"});
}

TEST_F(TarnRecognition, NamedTargetIsAskedFirstAndWins) {
  tarn_default_vector = &mocks[0];
  descriptor_->target = &mocks[3];
  // Clearing this flag marks the target as chosen by name; with it set, the target would only be a
  // default.
  descriptor_->target_defaulted = false;
  answers[0] = answers[3] = answer::match;
  EXPECT_TRUE(recognize());
  EXPECT_EQ(descriptor_->target, &mocks[3]);
  // Once the named target matches there is no scan, so even the default vector goes unasked.
  EXPECT_EQ(probes[0], 0);
}

TEST_F(TarnRecognition, FailedNamedTargetFallsBackToTheScan) {
  descriptor_->target = &mocks[3];
  descriptor_->target_defaulted = false;
  answers[1] = answer::match;
  EXPECT_TRUE(recognize());
  EXPECT_EQ(descriptor_->target, &mocks[1]);
  EXPECT_EQ(probes[3], 2);  // once named, once in the scan
}

// A near match is good enough when no vector matches fully and no other comes near.
TEST_F(TarnRecognition, SingleNearMatchIsChosen) {
  answers[1] = answer::near_member;
  EXPECT_TRUE(recognize());
  EXPECT_EQ(descriptor_->target, &mocks[1]);
}

// Both near errors have equal weight, so one of each is already ambiguous. Making one of them the
// default settles the tie.
TEST_F(TarnRecognition, TwoNearMatchesAreAmbiguousUnlessOneIsTheDefault) {
  answers[1] = answer::near_member;
  answers[3] = answer::near_ambiguous;
  const char **names = nullptr;
  EXPECT_FALSE(recognize(&names));
  expect_ambiguous(names, {"mock-b", "mock-d"});

  tarn_default_vector = &mocks[1];
  // The same descriptor can be tried again because the ambiguous attempt left its format unknown.
  EXPECT_TRUE(recognize());
  EXPECT_EQ(descriptor_->target, &mocks[1]);
}

TEST_F(TarnRecognition, NothingMatchesIsNotRecognized) {
  const char **names = nullptr;
  EXPECT_FALSE(recognize(&names));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
  // Names are handed out only for an ambiguous result, so there is nothing to free here.
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(descriptor_->target, original_target_);
  EXPECT_EQ(descriptor_->format, TARN_FORMAT_UNKNOWN);
}

// Truncation is not a rejection: the scan stops at mock-b, keeps its error and never reaches
// mock-d, which would have matched.
TEST_F(TarnRecognition, OtherErrorsEndRecognitionWithTheirOwnCode) {
  answers[1] = answer::truncated;
  answers[3] = answer::match;
  EXPECT_FALSE(recognize());
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
  EXPECT_EQ(descriptor_->target, original_target_);
  EXPECT_EQ(probes[3], 0);
}

// The format found by the first call is remembered. A repeat for the same format succeeds and one
// for another format fails, both without a probe, so the count stays at 1.
TEST_F(TarnRecognition, KnownFormatAnswersWithoutProbing) {
  answers[0] = answer::match;
  ASSERT_TRUE(recognize());
  EXPECT_TRUE(recognize());
  EXPECT_FALSE(_tarn_probe_format_over(descriptor_, TARN_FORMAT_ARCHIVE, nullptr, mock_list));
  EXPECT_EQ(probes[0], 1);
}

// Mock-a would accept the archive, but a descriptor named as raw binary fails before any scan and
// keeps its target.
TEST_F(TarnRecognition, NamedBinaryRefusesArchivesAtOnce) {
  descriptor_->target = &tarn_binary_vec;
  descriptor_->target_defaulted = false;
  answers[0] = answer::match;
  EXPECT_FALSE(_tarn_probe_format_over(descriptor_, TARN_FORMAT_ARCHIVE, nullptr, mock_list));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
  EXPECT_EQ(descriptor_->target, &tarn_binary_vec);
  EXPECT_EQ(probes[0], 0);
}

TEST_F(TarnRecognition, DeclaringTheFormatOfAReadDescriptorIsRefused) {
  EXPECT_FALSE(tarn_declare_format(descriptor_, TARN_FORMAT_OBJECT));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
}

// A file shorter than an XCOFF header is simply not XCOFF: the scan must go
// past that vector, which stands before Intel hex, instead of stopping with
// "File truncated".
class TarnRecognitionOfShortFiles : public TarnFileFixture {};

TEST_F(TarnRecognitionOfShortFiles, ShortFileGoesPastEveryVector) {
  static const char intel_hex_end[] = ":00000001FF\n";  // 12 bytes
  // The size leaves out the terminating null, so the file is exactly the 12 bytes of the record.
  open_bytes(intel_hex_end, sizeof intel_hex_end - 1);
  ASSERT_TRUE(tarn_probe_format(descriptor_, TARN_FORMAT_OBJECT));
  EXPECT_STREQ(descriptor_->target->name, "ihex");
  // The first descriptor already has a format and would answer from it, so the archive question
  // needs a fresh one. The old file is closed and removed before the fixture opens another.
  tarn_close_without_writing(descriptor_);
  unlink(path_.c_str());
  open_bytes(intel_hex_end, sizeof intel_hex_end - 1);
  EXPECT_FALSE(tarn_probe_format(descriptor_, TARN_FORMAT_ARCHIVE));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
}

TEST_F(TarnRecognitionOfShortFiles, XcoffProbesRejectOtherFiles) {
  // Only the first seven bytes are given; the other 17 are zero. Unlike the file above, this one
  // is long enough for the probes to get past a length check and judge by content.
  static const unsigned char elf_start[24] = {0x7f, 'E', 'L', 'F', 1, 2, 1};
  open_bytes(elf_start, sizeof elf_start, "aixcoff-rs6000");
  const tarn_target_vector *v = &tarn_aixcoff_rs6000_vec;
  EXPECT_EQ(v->probe_format[TARN_FORMAT_OBJECT](descriptor_), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  // Back to the start, so that the archive probe sees the same first bytes as the object probe
  // did.
  ASSERT_EQ(tarn_io_seek(descriptor_, 0, SEEK_SET), 0);
  EXPECT_EQ(v->probe_format[TARN_FORMAT_ARCHIVE](descriptor_), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_EQ(v->probe_format[TARN_FORMAT_CORE](descriptor_), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
}

}  // namespace
