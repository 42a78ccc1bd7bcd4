// Where the records of a package with a Windows stub end: at the signer's
// certificate table, when the PE's security directory entry names one.
#include "pe_extent.h"

#include <gtest/gtest.h>

#include "package.h"
#include "support/scratch.h"
#include "viewer/hostile.h"

namespace {

using namespace hostile;
using testing_support::Scratch;
using testing_support::WriteFile;

constexpr uint32_t kPeAt = 0x40;
constexpr uint32_t kSecurityEntryAt = kPeAt + 24 + 96 + 4 * 8;  // PE32

// A PE32 image's headers (no sections), its security entry set to
// offset/size, padded to 512 bytes like a stub image.
std::string PeImage(uint32_t offset = 0, uint32_t size = 0) {
  std::string image(512, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image.replace(0x3C, 4, U32(kPeAt));
  image.replace(kPeAt, 4, std::string("PE\0\0", 4));
  image.replace(kPeAt + 20, 2, U16(224));  // the optional header's size
  image.replace(kPeAt + 24, 2, U16(0x10B));
  image.replace(kPeAt + 24 + 92, 4, U32(16));  // directory entries
  image.replace(kSecurityEntryAt, 8, U32(offset) + U32(size));
  return image;
}

// One signature entry: header, a DER sequence of n bytes, zeros to 8.
std::string CertEntry(uint32_t n, uint16_t revision = 0x0200) {
  std::string der = "\x30\x82" + std::string(1, static_cast<char>(n >> 8)) +
                    std::string(1, static_cast<char>(n & 0xFF)) + std::string(n, 'S');
  std::string body = U32(static_cast<uint32_t>(8 + der.size())) + U16(revision) + U16(2) + der;
  body.resize((body.size() + 7) / 8 * 8, '\0');
  // dwLength counts the padding, as signers write it.
  body.replace(0, 4, U32(static_cast<uint32_t>(body.size())));
  return body;
}

// The package: a PE stub, records, zero padding to 8, then table (when
// given), the security entry naming it.
std::string Signed(const std::string& records, const std::string& table) {
  std::string file = PeImage() + records;
  file.resize((file.size() + 7) / 8 * 8, '\0');
  uint32_t at = static_cast<uint32_t>(file.size());
  file.replace(kSecurityEntryAt, 8, U32(at) + U32(static_cast<uint32_t>(table.size())));
  return file + table;
}


class ImageExtentTest : public Scratch {};

TEST_F(ImageExtentTest, RecordsEndAtTheCertificateTable) {
  std::string records = Head("") + FileRecord("unpack.dll", "module") + FileRecord("a.txt", "abc");
  std::string file = Signed(records, CertEntry(100));
  viewer::ImageExtent e;
  std::string why;
  ASSERT_TRUE(viewer::ImageExtentOf(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &e, &why))
      << why;
  EXPECT_TRUE(e.isSigned);
  EXPECT_EQ(e.certificateSize, CertEntry(100).size());
  EXPECT_EQ(e.recordsEnd, file.size() - CertEntry(100).size());
  EXPECT_EQ(e.recordsEnd % 8, 0u);

  // The reader stops there and takes the signer's padding for what it is.
  WriteFile(dir_ / "p.exe", file);
  viewer::Package pkg;
  ASSERT_TRUE(viewer::ReadPackage(Path("p.exe"), &pkg, &why)) << why;
  ASSERT_EQ(pkg.records.size(), 2u);
  EXPECT_EQ(pkg.records[1].name, "a.txt");
  EXPECT_TRUE(pkg.image.isSigned);
}

TEST_F(ImageExtentTest, UnsignedImagesAndOtherStubsKeepTheirRecordsToTheEnd) {
  const std::string records = Head("") + FileRecord("a.txt", "abc");
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"PE without a security entry", PeImage() + records},
      {"not a PE image", std::string("\x7F" "ELF", 4) + std::string(200, '\1') + records},
      {"MZ without a PE header", "MZ" + std::string(200, '\0') + records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viewer::ImageExtent e;
    std::string why;
    ASSERT_TRUE(viewer::ImageExtentOf(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &e,
                                      &why));
    EXPECT_FALSE(e.isSigned);
    EXPECT_EQ(e.recordsEnd, c.file.size());
  }
}

TEST_F(ImageExtentTest, ADamagedSignatureRegionIsDamage) {
  const std::string records = Head("") + FileRecord("a.txt", "abc");
  const std::string good = Signed(records, CertEntry(64));
  const uint32_t table = static_cast<uint32_t>(good.size() - CertEntry(64).size());
  auto withEntry = [&](uint32_t offset, uint32_t size) {
    std::string f = good;
    f.replace(kSecurityEntryAt, 8, U32(offset) + U32(size));
    return f;
  };
  std::string badRevision = Signed(records, CertEntry(64, 0x0300));
  std::string longDer = good;
  longDer[table + 10] = '\x7F';  // the sequence claims more than its entry holds
  std::string dirtyPadding = good;
  dirtyPadding[good.size() - 1] = 'x';
  std::string longEntry = good;
  longEntry.replace(table, 4, U32(4096));
  const struct {
    const char* what;
    std::string file;
    const char* reason;
  } cases[] = {
      {"table past the end", withEntry(table, 4096), "runs past the end of the file"},
      {"table past the end of a cut file", good.substr(0, good.size() - 9), "runs past the end of the file"},
      {"bytes after the table", good + "tail", "4 bytes follow the certificate table"},
      {"no offset", withEntry(0, 72), "names no certificate table"},
      {"unaligned", withEntry(table - 1, 73), "names no certificate table"},
      {"entry past the table", longEntry, "runs past the certificate table"},
      {"unknown revision", badRevision, "unknown certificate entry"},
      {"signature past its entry", longDer, "signature runs past its certificate entry"},
      {"padding not zero", dirtyPadding, "signature padding is not zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viewer::ImageExtent e;
    std::string why;
    EXPECT_FALSE(viewer::ImageExtentOf(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &e,
                                       &why));
    EXPECT_NE(why.find("damaged package: "), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // The package reader refuses it with the same reason.
    WriteFile(dir_ / "p.exe", c.file);
    viewer::Package pkg;
    std::string read;
    EXPECT_FALSE(viewer::ReadPackage(Path("p.exe"), &pkg, &read));
    EXPECT_EQ(read, why);
  }
}

}  // namespace
