// The digest that proves the guard's copy, on the bytes of a real program
// of the build, as tools/stamp_image.py wrote it: it covers what the loader
// maps, and the field it is kept in lies in a section, never in the headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FileBytes.h"
#include "ImageProof.h"
#include "WinePath.h"

namespace {
const uint8_t* Raw(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Where the stamp keeps the digest in the file: right after its mark,
// which is made here so that this program does not carry it too.
size_t StampOffset(const std::string& file)
{
    std::string mark = "UbwjlJnbhfEjhftu";
    for (char& c : mark) --c;
    const size_t at = file.find(mark);
    return at == std::string::npos ? 0 : at + mark.size();
}
} // namespace

TEST(ImageDigest, IsTheStampOfTheRealProgramAndNeverLiesInTheHeaders)
{
    const std::string file = FileBytes(WinePath(TAVIK_CTL_EXE));
    ASSERT_GT(file.size(), 4096u);
    const size_t stamp = StampOffset(file);
    ASSERT_NE(stamp, 0u) << "no stamp in tavikctl.exe";
    uint8_t digest[proof::kDigestSize] = {};
    ASSERT_TRUE(proof::ImageDigest(Raw(file), file.size(), stamp, digest));
    EXPECT_EQ(std::memcmp(digest, file.data() + stamp, proof::kDigestSize), 0) << "the build's stamp is this digest";

    const struct {
        const char* where;
        size_t offset;
    } refused[] = {{"the DOS header", 0x10}, {"the PE headers", 0x90}, {"the section table's end", 0x3F0},
                   {"past the file's mapped end", file.size()}, {"past the file", file.size() + 64}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.where);
        EXPECT_FALSE(proof::ImageDigest(Raw(file), file.size(), r.offset, digest));
    }
}
