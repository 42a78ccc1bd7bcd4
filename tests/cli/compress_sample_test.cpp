// The compression sample behind the progress bar's estimate.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress_sample.h"
#include "support/scratch.h"

namespace {

using namespace mailpack;
using namespace testing_support;

// The expected values fit the measured share plus a tenth, plus 20, capped at 1000: 250 gives 275
// + 20 = 295, 890 gives 999, and 900 would give 1010. With nothing sampled the answer is 1000.
TEST(CompressSample, Margin) {
  struct Case {
    uint64_t kept, sampled;
    uint32_t perMille;
  };
  const std::vector<Case> cases = {
      {0, 0, 1000},     {0, 1000, 20},     {250, 1000, 295},  {100, 1000, 130},
      {900, 1000, 1000}, {890, 1000, 999},  {2000, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kept) + " of " + std::to_string(c.sampled));
    EXPECT_EQ(WithMargin(c.kept, c.sampled), c.perMille);
  }
}

class CompressSampleFiles : public Scratch {};

TEST_F(CompressSampleFiles, ZerosKeepLittleNoiseKeepsAll) {
  // The fixed seed makes the noise the same on every run.
  std::mt19937 gen(3);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  WriteFile(dir_ / "zeros.bin", std::string(500000, '\0'));
  WriteFile(dir_ / "noise.bin", noise);
  WriteFile(dir_ / "tiny.txt", "abc");
  std::vector<SourceFile> zeros = {{Path("zeros.bin"), 500000}};
  std::vector<SourceFile> noisy = {{Path("noise.bin"), 300000}, {Path("tiny.txt"), 3}};
  std::vector<SourceFile> mixed = {{Path("zeros.bin"), 500000}, {Path("noise.bin"), 300000}};
  std::vector<SourceFile> missing = {{Path("gone.bin"), 1000}};
  EXPECT_LE(KeptPerMille(zeros, 500000), 30u);
  EXPECT_EQ(KeptPerMille(noisy, 300003), 1000u);
  // Samples spread by bytes: about 3/8 of them in the noise.
  uint32_t both = KeptPerMille(mixed, 800000);
  // A share of 375 per mille becomes about 432 with the margin; the wide bounds leave room for
  // where the samples happen to fall.
  EXPECT_GT(both, 350u);
  EXPECT_LT(both, 600u);
  // A file that cannot be read yields no sample, and is estimated as keeping everything, like an
  // empty list.
  EXPECT_EQ(KeptPerMille(missing, 1000), 1000u);
  EXPECT_EQ(KeptPerMille({}, 0), 1000u);
}

}  // namespace
