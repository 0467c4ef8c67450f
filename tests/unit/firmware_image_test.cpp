// The firmware image: checksum, header check and the loading of FW.BIN.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <morrowkeep/firmware/image.h>
#include "firmware/image_file.h"
#include "firmware_image_fixture.h"
#include "support/stdout_capture.h"

namespace {

using fwtest::build_image;
using fwtest::ImageShape;
using Image = std::vector<uint8_t>;

// BINHeaderCheck prints this text before any verdict, so every expected output in the tables
// below, pass or fail, is this text followed by the row's own part.
const char kProgress[] = "        BINHeaderCheck....";

// The sum is kept to 16 bits. 61h+62h+63h = 126h; 300 × FFh = 12AD4h, leaving 2AD4h; 257 × FFh =
// FFFFh, which is still below the wrap; 258 × FFh = 100FEh, leaving 00FEh; 65536 × 01h = 10000h,
// leaving 0.
TEST(GetCheckSum, SumsBytesModulo65536) {
    struct Case {
        const char* what;
        Image data;
        int sum;
    } cases[] = {
        {"abc", {0x61, 0x62, 0x63}, 0x0126},
        {"300 bytes of FFh wrap", Image(300, 0xFF), 0x2AD4},
        {"nothing", {}, 0},
        {"257 bytes of FFh stop just short of the wrap", Image(257, 0xFF), 0xFFFF},
        {"258 bytes of FFh", Image(258, 0xFF), 0x00FE},
        {"65536 ones wrap to zero", Image(65536, 0x01), 0},
    };
    // Each row's name is streamed with the expectation, so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(GetCheckSum(c.data.data(), c.data.size()), c.sum) << c.what;
}

// An image from its three sections, sizes and checksums set.
Image assemble(const Image& burner, const Image& normal, const Image& icode, bool trailer) {
    // The header is 512 zero bytes. Only the fields the check reads are set. The sections are
    // appended behind it, in the order burner, normal, I-code.
    Image image(512, 0);
    image[0] = 'P';
    image[1] = 'S';
    fwtest::put_be16(image, 2, 3109);
    image[510] = 0x55;
    image[511] = 0xAA;
    // The three sizes are written as big-endian 32-bit values: P at 7, F at 14 and T at 125.
    fwtest::put_be32(image, 7, static_cast<uint32_t>(burner.size()));
    fwtest::put_be32(image, 14, static_cast<uint32_t>(normal.size()));
    fwtest::put_be32(image, 125, static_cast<uint32_t>(icode.size()));
    // This is the I-code load address. The table expects exactly this value in
    // Burner_ICode_StartArrress whenever T is nonzero.
    fwtest::put_be32(image, 131, 0x00A10000);
    image.insert(image.end(), burner.begin(), burner.end());
    image.insert(image.end(), normal.begin(), normal.end());
    image.insert(image.end(), icode.begin(), icode.end());
    // An image is accepted both with and without this trailing 512-byte block. The file-size rows
    // show that 768 extra bytes are refused.
    if (trailer) image.insert(image.end(), 512, 0);
    // This must come last, because the checksums are taken over the sections that the sizes above
    // point to.
    fwtest::refresh_checksums(image);
    return image;
}

// How far a check got before it ended: which globals it wrote.
enum class Reached { Nothing, Sizes, SizesAndAddress, Sections };

// One row of the header table. `reached` names the last group of globals the check should have
// written before it returned. Every other global must still hold its sentinel.
struct HeaderCase {
    const char* what;
    std::function<Image()> image;
    int mode;
    bool ok;
    std::string output;  // after the progress text
    Reached reached;
};

// The default image: P 1000, C 3, B 2, D 1 (F 5120), no I-code, a trailing block: 7144 bytes.
Image base() { return build_image(ImageShape{}); }

// The change is applied in place after building. A change to section bytes has to call
// refresh_checksums itself, or the row fails on a checksum instead of the check under test.
Image with(std::function<void(Image&)> change, ImageShape shape = ImageShape{}) {
    Image image = build_image(shape);
    change(image);
    return image;
}

// Starts from the default shape, so each row states only the fields it alters.
ImageShape shape_with(std::function<void(ImageShape&)> change) {
    ImageShape s;
    change(s);
    return s;
}

// Keeps the first n bytes of an image. n must not exceed its size.
Image prefix(const Image& image, size_t n) { return Image(image.begin(), image.begin() + n); }

// Sentinels stored in the globals before each call. A global still holding one afterwards was not
// written by the check.
const uint32_t kUntouched32 = 0xDEADBEEF;
const uint64_t kUntouched64 = 0xDEADBEEFCAFEull;

TEST(BINHeaderCheck, TableOfImages) {
    // For the file-size rows the printed figure is the file length minus the 512-byte header. For
    // example, 7144 + 256 = 7400 gives 6888, against P+F+T = 1000+5120+0 = 6120. Both 6120 and
    // 6120 + 512 pass.
    const HeaderCase cases[] = {
        {"a valid image, mode 0", base, 0, true, "OK\n", Reached::Sizes},
        {"a valid image, mode 1", base, 1, true, "OK\n", Reached::Sections},
        {"no trailing block", [] { return build_image(shape_with([](ImageShape& s) { s.trailer = false; })); }, 1, true,
         "OK\n", Reached::Sections},
        {"zero bytes at 510 and 511", [] { return with([](Image& i) { i[510] = i[511] = 0; }); }, 0, false,
         "\nBINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!\n", Reached::Nothing},
        {"other bytes at 0 and 1", [] { return with([](Image& i) { i[0] = 'S', i[1] = 'P'; }); }, 0, false,
         "\nBINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!\n", Reached::Nothing},
        {"only byte 511 differs", [] { return with([](Image& i) { i[511] = 0xAB; }); }, 0, false,
         "\nBINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!\n", Reached::Nothing},
        {"IC type bytes 31h 09h", [] { return with([](Image& i) { i[2] = 0x31, i[3] = 0x09; }); }, 0, false,
         "\nBINHeaderCheck: IC Type on Header NOT 3109 -(12553) !!!\n", Reached::Nothing},
        {"768 bytes beyond the sections", [] { return with([](Image& i) { i.insert(i.end(), 256, 0); }); }, 0, false,
         "\nChaeck File Size NOT matched: 6888 != 1000+5120+0 !!!\n", Reached::Sizes},
        {"1536 bytes beyond the sections", [] { return with([](Image& i) { i.insert(i.end(), 1024, 0); }); }, 0, false,
         "\nChaeck File Size NOT matched: 7656 != 1000+5120+0 !!!\n", Reached::Sizes},
        {"a file shorter than its sections", [] { return with([](Image& i) { i.resize(i.size() - 1024); }); }, 0, false,
         "\nChaeck File Size NOT matched: 5608 != 1000+5120+0 !!!\n", Reached::Sizes},
        {"burner code of 300 FFh bytes matches 2AD4h", [] { return assemble(Image(300, 0xFF), {}, {}, true); }, 0, true,
         "OK\n", Reached::Sizes},
        {"burner checksum differs",
         [] {
             // 300 bytes of FFh sum to 2AD4h, as GetCheckSum's table shows.
             Image i = assemble(Image(300, 0xFF), {}, {}, true);
             // Offset 11 holds the burner checksum as big-endian 16 bits. The message prints the
             // stored value, then the computed one.
             fwtest::put_be16(i, 11, 0x1234);
             return i;
         },
         0, false, "\nBINHeaderCheck: PRAM Code CHKSUM NOT matched (1234-2ad4) !!!\n", Reached::Sizes},
        {"normal code checksum differs",
         [] {
             // 5120 bytes of 01h sum to 1400h. The normal-code checksum at 18 is then set to
             // 0000h.
             Image i = assemble({}, Image(5120, 0x01), {}, false);
             fwtest::put_be16(i, 18, 0x0000);
             return i;
         },
         0, false, "\nBINHeaderCheck: Normal Code CHKSUM NOT matched (0000-1400) !!!\n", Reached::Sizes},
        {"I-code checksum differs",
         [] {
             // 512 bytes of 02h sum to 0400h. The I-code checksum at 129 is then set to FFFFh.
             Image i = assemble({}, {}, Image(512, 0x02), false);
             fwtest::put_be16(i, 129, 0xFFFF);
             return i;
         },
         0, false, "\nBINHeaderCheck: Burner ICode CHKSUM NOT matched (ffff-0400) !!!\n", Reached::Sizes},
        {"P = 0 skips the burner checksum",
         [] {
             // With no burner code, the stored burner checksum is not compared, so ABCDh there
             // still passes.
             Image i = assemble({}, Image(100, 7), {}, true);
             fwtest::put_be16(i, 11, 0xABCD);
             return i;
         },
         0, true, "OK\n", Reached::Sizes},
        {"F = 0 skips the normal checksum",
         [] {
             // With F = 0, the normal-code checksum at 18 is ignored in the same way.
             Image i = assemble(Image(100, 7), {}, {}, true);
             fwtest::put_be16(i, 18, 0xABCD);
             return i;
         },
         0, true, "OK\n", Reached::Sizes},
        {"T = 0 skips the I-code checksum and keeps the load address",
         [] {
             // The default image has T = 0, so 129 is ignored and the load address global keeps
             // its sentinel.
             Image i = base();
             fwtest::put_be16(i, 129, 0xABCD);
             return i;
         },
         0, true, "OK\n", Reached::Sizes},
        {"I-code present: its load address is published",
         [] { return assemble(Image(100, 7), {}, Image(1024, 9), true); }, 0, true, "OK\n", Reached::SizesAndAddress},
        {"mode 0 does not look at the normal-code header",
         [] { return with([](Image& i) { i[512 + 1000] = 'X', i[512 + 1001] = 'Y', fwtest::refresh_checksums(i); }); },
         0, true, "OK\n", Reached::Sizes},
        {"mode 1 wants 'I' 'D'",
         [] { return with([](Image& i) { i[512 + 1000] = 'X', i[512 + 1001] = 'Y', fwtest::refresh_checksums(i); }); },
         1, false, "\nNormal Code Header check failed: Byte-0-1(ID): X Y\n", Reached::Sizes},
        {"F one sector longer than C + B + D + 4",
         [] { return build_image(shape_with([](ImageShape& s) { s.normalTrailer = true; })); }, 1, true, "OK\n",
         Reached::Sections},
        {"F two sectors longer",
         [] {
             // Five common sectors make F = (5+2+1+4) × 512 = 6144 bytes.
             Image i = build_image(shape_with([](ImageShape& s) { s.common = 5; }));
             i[512 + 1000 + 2] = 3;  // C claims 3 of the 5 sectors
             // The header byte is part of the normal section, so its checksum must be redone for
             // the row to reach the size rule.
             fwtest::refresh_checksums(i);
             return i;
         },
         1, false, "\nNormal Code Header:cal. size(5120) != get size.(6144)\n", Reached::Sections},
        {"F shorter than C + B + D + 4",
         [] {
             // One common sector makes F = (1+2+1+4) × 512 = 4096. C = 3 then computes 5120, more
             // than the file holds.
             Image i = build_image(shape_with([](ImageShape& s) { s.common = 1; }));
             i[512 + 1000 + 2] = 3;
             fwtest::refresh_checksums(i);
             return i;
         },
         1, false, "\nNormal Code Header:cal. size(5120) != get size.(4096)\n", Reached::Sections},
        {"an empty file", [] { return Image(); }, 0, false,
         "\nBINHeaderCheck: Image shorter than its 512-byte header (0 bytes) !!!\n", Reached::Nothing},
        {"100 bytes", [] { return prefix(base(), 100); }, 1, false,
         "\nBINHeaderCheck: Image shorter than its 512-byte header (100 bytes) !!!\n", Reached::Nothing},
        {"511 bytes", [] { return prefix(base(), 511); }, 0, false,
         "\nBINHeaderCheck: Image shorter than its 512-byte header (511 bytes) !!!\n", Reached::Nothing},
        {"a header and nothing else, mode 0", [] { return assemble({}, {}, {}, false); }, 0, true, "OK\n",
         Reached::Sizes},
        {"a header and nothing else, mode 1", [] { return assemble({}, {}, {}, false); }, 1, false,
         "\nNormal Code Header check failed: normal code shorter than its header (0 bytes)\n", Reached::Sizes},
        {"mode 1, normal code of 6 bytes followed by I-code",
         [] {
             // A 6-byte normal code with I-code right behind it. The check must refuse a header it
             // cannot hold, rather than take the I-code's bytes as the rest of the header. T > 0,
             // so the address is already published.
             return assemble({}, {'I', 'D', 1, 0, 0, 0}, Image(512, 3), false);
         },
         1, false, "\nNormal Code Header check failed: normal code shorter than its header (6 bytes)\n",
         Reached::SizesAndAddress},
    };
    for (const HeaderCase& c : cases) {
        Image image = c.image();
        // The sentinels are reset before every row, so a value left by an earlier row cannot pass
        // for a write by this one.
        m_PRAMCodeSize = m_FlashCodeSize = m_tempBurnerCodeSize = kUntouched64;
        Burner_ICode_StartArrress = m_Flash_CommonSize = m_Flash_BankNum = m_Flash_DDRSize = kUntouched32;
        bool ok = false;
        // A copy of exactly the file's length, so that any read beyond it is caught.
        std::string out = capture_stdout([&] {
            Image exact(image);
            // The check sees only the exact-length copy, while `image` stays for the layout
            // comparisons below.
            ok = BINHeaderCheck(exact.data(), exact.size(), c.mode);
        });
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(out, kProgress + c.output) << c.what;

        // Any check that gets past the signature and the IC type writes all three sizes. They must
        // equal what the fixture's own parse of the image finds.
        bool sizes = c.reached != Reached::Nothing;
        EXPECT_EQ(m_PRAMCodeSize, sizes ? fwtest::layout_of(image).p : kUntouched64) << c.what;
        EXPECT_EQ(m_FlashCodeSize, sizes ? fwtest::layout_of(image).f : kUntouched64) << c.what;
        EXPECT_EQ(m_tempBurnerCodeSize, sizes ? fwtest::layout_of(image).t : kUntouched64) << c.what;
        EXPECT_EQ(Burner_ICode_StartArrress, c.reached == Reached::SizesAndAddress ? 0x00A10000u : kUntouched32)
            << c.what;
        // When the check reaches the normal-code header, it publishes C from the header's bytes
        // 2-3, little-endian. It also publishes B and D, which are 2 and 1 in every such row
        // because each keeps the default bank and ddr counts.
        if (c.reached == Reached::Sections) {
            size_t normal = fwtest::layout_of(image).normal;
            EXPECT_EQ(m_Flash_CommonSize, image[normal + 2] | image[normal + 3] << 8u) << c.what;
            EXPECT_EQ(m_Flash_BankNum, 2u) << c.what;
            EXPECT_EQ(m_Flash_DDRSize, 1u) << c.what;
        } else {
            // Short of the sections, only the common-size global is checked against its sentinel.
            EXPECT_EQ(m_Flash_CommonSize, kUntouched32) << c.what;
        }
    }
}

// Which header check failed comes back as a value, one image per check, while BINHeaderCheck
// still prints its progress and that check's line; the value's reason is exactly that line.
TEST(ImageHeaderCheck, SaysWhichCheckFailedAsAValue) {
    using F = ImageHeaderFailure;
    // One image per failure kind. `printed` is the start of BINHeaderCheck's output, and for most
    // rows all of it.
    struct Case {
        const char* what;
        std::function<Image()> image;
        int mode;
        F failed;
        const char* name;
        std::string printed;  // after the progress text
    };
    // The rows with a checksum fault give only the start of the line. The NUL row builds its
    // string with an explicit length of 52 so that the embedded 00h byte stays in it.
    const Case cases[] = {
        {"a valid image, mode 1", base, 1, F::None, "none", "OK\n"},
        {"a valid image, mode 0", base, 0, F::None, "none", "OK\n"},
        {"511 bytes", [] { return prefix(base(), 511); }, 1, F::ImageTooShort, "image_too_short",
         "\nBINHeaderCheck: Image shorter than its 512-byte header (511 bytes) !!!\n"},
        {"no 55h AAh", [] { return with([](Image& i) { i[511] = 0; }); }, 1, F::Signature, "signature",
         "\nBINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!\n"},
        {"IC type 3110", [] { return with([](Image& i) { fwtest::put_be16(i, 2, 3110); }); }, 0, F::ChipType,
         "chip_type", "\nBINHeaderCheck: IC Type on Header NOT 3109 -(3110) !!!\n"},
        {"768 bytes too many", [] { return with([](Image& i) { i.insert(i.end(), 256, 0); }); }, 1, F::FileSize,
         "file_size", "\nChaeck File Size NOT matched: 6888 != 1000+5120+0 !!!\n"},
        {"burner checksum", [] { return with([](Image& i) { fwtest::put_be16(i, 11, 0x1234); }); }, 1,
         F::BurnerChecksum, "burner_code_checksum", "\nBINHeaderCheck: PRAM Code CHKSUM NOT matched (1234-"},
        {"normal checksum", [] { return with([](Image& i) { fwtest::put_be16(i, 18, 0x0000); }); }, 0,
         F::NormalChecksum, "normal_code_checksum", "\nBINHeaderCheck: Normal Code CHKSUM NOT matched (0000-"},
        {"I-code checksum",
         [] {
             Image i = assemble({}, {}, Image(512, 0x02), false);
             fwtest::put_be16(i, 129, 0xFFFF);
             return i;
         },
         0, F::ICodeChecksum, "burner_icode_checksum",
         "\nBINHeaderCheck: Burner ICode CHKSUM NOT matched (ffff-0400) !!!\n"},
        {"mode 1, no normal-code header", [] { return assemble({}, {}, {}, false); }, 1, F::NormalHeaderTooShort,
         "normal_header_too_short",
         "\nNormal Code Header check failed: normal code shorter than its header (0 bytes)\n"},
        {"mode 1, 'X' 'Y' for 'I' 'D'",
         [] { return with([](Image& i) { i[512 + 1000] = 'X', i[512 + 1001] = 'Y', fwtest::refresh_checksums(i); }); },
         1, F::NormalHeaderId, "normal_header_id", "\nNormal Code Header check failed: Byte-0-1(ID): X Y\n"},
        {"mode 1, a 00h byte for 'D' is kept",
         [] { return with([](Image& i) { i[512 + 1001] = 0, fwtest::refresh_checksums(i); }); }, 1, F::NormalHeaderId,
         "normal_header_id", std::string("\nNormal Code Header check failed: Byte-0-1(ID): I \0\n", 52)},
        {"mode 1, sections of 6144 bytes in 5120",
         [] {
             Image i = build_image(shape_with([](ImageShape& s) { s.common = 1; }));
             i[512 + 1000 + 2] = 3;
             fwtest::refresh_checksums(i);
             return i;
         },
         1, F::NormalSectionSizes, "normal_section_sizes", "\nNormal Code Header:cal. size(5120) != get size.(4096)\n"},
    };
    for (const Case& c : cases) {
        const Image image = c.image();
        ImageHeaderCheck check;
        // check_image_header reports through its return value alone; any output here fails the
        // row.
        std::string quiet = capture_stdout([&] { check = check_image_header(image.data(), image.size(), c.mode); });
        EXPECT_EQ(quiet, "") << c.what << ": the value's check prints nothing";
        EXPECT_EQ(check.failed, c.failed) << c.what;
        EXPECT_EQ(check.passed(), c.failed == F::None) << c.what;
        EXPECT_STREQ(image_header_failure_name(check.failed), c.name) << c.what;

        bool ok = true;
        // The same image and mode go through the printing check, whose verdict must agree with the
        // value's.
        std::string printed = capture_stdout([&] { ok = BINHeaderCheck(image.data(), image.size(), c.mode); });
        EXPECT_EQ(ok, check.passed()) << c.what;
        // The printed text starts as the table says, and its failure line is the value's reason.
        EXPECT_EQ(printed.rfind(kProgress + c.printed, 0), 0u) << c.what << ": " << printed;
        // The whole printed text is rebuilt from the value, so the reason must be exactly the
        // failure line without its surrounding newlines.
        EXPECT_EQ(printed, std::string(kProgress) + (check.passed() ? "OK\n" : "\n" + check.reason + "\n")) << c.what;
        EXPECT_EQ(check.reason.empty(), check.passed()) << c.what;
        // A reason is one line. BINHeaderCheck adds the line breaks itself.
        EXPECT_EQ(check.reason.find('\n'), std::string::npos) << c.what;
    }
}

// ---- FW.BIN in the working directory ----------------------------------------------------------

struct Loaded {
    // Holds what LoadFirmwareImage returns and releases the buffer with std::free at scope end. A
    // length of -1 is never a file length, so it shows that the loader never set it.
    unsigned char* image = nullptr;
    long length = -1;
    std::string out;
    ~Loaded() { std::free(image); }
};

void load(Loaded* r, int mode, long buffer_size) {
    // Everything the loader prints goes into r->out for comparison.
    r->out = capture_stdout([&] { r->image = LoadFirmwareImage(mode, buffer_size, &r->length); });
}

TEST(LoadFirmwareImage, ReadsAndChecksFwBinOfTheWorkingDirectory) {
    fwtest::WorkDir dir;
    Image image = base();
    dir.write_image(image);
    // A buffer size of 0 and the burner flow's fixed buffer must both return the file's bytes
    // unchanged.
    for (long buffer_size : {0L, kBurnerImageBuffer}) {
        Loaded r;
        load(&r, 1, buffer_size);
        ASSERT_NE(r.image, nullptr) << r.out;
        // A successful load prints only the header check's progress and OK. The path line appears
        // only in the refusal for a missing file.
        EXPECT_EQ(r.out, std::string(kProgress) + "OK\n");
        EXPECT_EQ(r.length, static_cast<long>(image.size()));
        EXPECT_EQ(Image(r.image, r.image + image.size()), image);
        if (buffer_size) {
            // The 7144-byte image is far smaller than the fixed buffer, so its last byte lies past
            // the file and must be zero.
            EXPECT_EQ(r.image[buffer_size - 1], 0) << "the rest of the fixed buffer is zero";
        }
    }
}

TEST(LoadFirmwareImage, RefusalsAndTheirLines) {
    struct Case {
        const char* what;
        std::function<void(const fwtest::WorkDir&)> prepare;
        long buffer_size;
        std::function<std::string(const fwtest::WorkDir&)> output;
    } cases[] = {
        {"no FW.BIN", [](const fwtest::WorkDir&) {}, 0,
         [](const fwtest::WorkDir& d) { return "BinFilePath:" + d.path() + "/FW.BIN\nCan't find bin file\n"; }},
        {"a failed header check", [](const fwtest::WorkDir& d) { d.write_image(with([](Image& i) { i[0] = 0; })); }, 0,
         [](const fwtest::WorkDir&) {
             // A failed check yields only the check's own output, with no path line and no further
             // message.
             return std::string(kProgress) + "\nBINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!\n";
         }},
        {"one byte more than the burner flow's buffer",
         [](const fwtest::WorkDir& d) { d.write_image(Image(kBurnerImageBuffer + 1, 0)); }, kBurnerImageBuffer,
         [](const fwtest::WorkDir&) {
             // The file is 524289 bytes against a 524288-byte buffer. It is refused before the
             // header check runs, so no progress text appears.
             return std::string("Bin file too large: 524289 bytes, the buffer holds 524288\n");
         }},
        {"FW.BIN is a folder",
         [](const fwtest::WorkDir& d) { ASSERT_EQ(mkdir((d.path() + "/FW.BIN").c_str(), 0755), 0); }, 0,
         [](const fwtest::WorkDir&) { return std::string("Can't read bin file\n"); }},
    };
    // Each row gets a new WorkDir, so a file or folder left by one row cannot reach the next.
    for (const Case& c : cases) {
        fwtest::WorkDir dir;
        c.prepare(dir);
        Loaded r;
        load(&r, 0, c.buffer_size);
        EXPECT_EQ(r.image, nullptr) << c.what;
        EXPECT_EQ(r.out, c.output(dir)) << c.what;
    }
}

TEST(LoadFirmwareImage, AnImageFillingTheBurnerBufferExactlyIsTaken) {
    fwtest::WorkDir dir;
    ImageShape shape;
    shape.trailer = false;
    // P = 524288 − 512 − 10 × 512 = 518656. With F = 10 × 512 and no trailing block, the image is
    // 512 + P + F = 524288, which fills the buffer exactly.
    shape.burner = static_cast<uint32_t>(kBurnerImageBuffer - 512 - (4 + 3 + 2 + 1) * 512);
    Image image = build_image(shape);
    ASSERT_EQ(image.size(), static_cast<size_t>(kBurnerImageBuffer));
    dir.write_image(image);
    Loaded r;
    load(&r, 0, kBurnerImageBuffer);
    ASSERT_NE(r.image, nullptr) << r.out;
    EXPECT_EQ(r.length, kBurnerImageBuffer);
}

// Makes nested folders under `root` until the path is exactly `length` characters long.
std::string deep_folder(const std::string& root, size_t length) {
    std::string path = root;
    while (path.size() < length) {
        // `remaining` counts the characters still to add, a slash and a name for each level.
        size_t remaining = length - path.size();  // a slash and a name
        // A name is at most 200 characters, so a long path takes several levels.
        size_t name = remaining - 1 < 200 ? remaining - 1 : 200;
        // If a full name would leave exactly one character, the next level could only be a bare
        // slash. One character is shifted to it instead. For example, 202 remaining gives 199 now,
        // leaving 2, which is "/d" next.
        if (remaining - 1 - name == 1) --name;  // a level of a slash alone can't be made
        path += "/" + std::string(name, 'd');
        // A failed mkdir is recorded without stopping, and the caller's size assertion still
        // applies.
        if (mkdir(path.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << path;
    }
    return path;
}

TEST(LoadFirmwareImage, AWorkingDirectoryTooLongForThePathIsRefused) {
    fwtest::WorkDir dir;
    struct Case {
        size_t length;  // of the working directory's path
        bool fits;
    } cases[] = {
        {1016, true},   // with "/FW.BIN" 1023 characters and the NUL: 1024
        {1017, false},  // getcwd still fits, the file name does not
        {1023, false},
        {1100, false},  // getcwd itself cannot return it
    };
    for (const Case& c : cases) {
        // Each length gets its own root under the WorkDir, so the trees of different rows never
        // overlap.
        std::string root = dir.path() + "/" + std::to_string(c.length);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        std::string folder = deep_folder(root, c.length);
        ASSERT_EQ(folder.size(), c.length);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        Loaded r;
        load(&r, 0, 0);
        // Returns to the WorkDir folder right after the call, before any assertion, so the next
        // row starts from there.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        EXPECT_EQ(r.image, nullptr);
        // Only a path that fits gets as far as looking for FW.BIN, and FW.BIN is missing there.
        // Longer ones are refused with a single line.
        std::string expected = c.fits ? "BinFilePath:" + folder + "/FW.BIN\nCan't find bin file\n"
                                      : "Can't build bin file path: working directory too long or unreadable\n";
        EXPECT_EQ(r.out, expected) << c.length;
    }
}

TEST(LoadFirmwareImage, TrailingBlanksOfTheWorkingDirectoryAreCut) {
    fwtest::WorkDir dir;
    // Two sibling folders, one with two trailing blanks. The file goes only into the plain one.
    std::string blanks = dir.path() + "/fw  ", plain = dir.path() + "/fw";
    ASSERT_EQ(mkdir(blanks.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    dir.write("fw/FW.BIN", base());
    // The loader runs from the blank-ended folder. It finds FW.BIN only if it drops the blanks
    // from the working directory before adding the file name.
    ASSERT_EQ(chdir(blanks.c_str()), 0);
    Loaded r;
    load(&r, 0, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_NE(r.image, nullptr) << "read " << plain << "/FW.BIN: " << r.out;
}

}  // namespace
