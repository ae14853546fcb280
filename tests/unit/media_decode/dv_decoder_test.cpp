/*
 * Tests the DV decoder against FFmpeg's decoding of the same bytes. FFmpeg encodes a short lavfi
 * source to raw DV in a temporary folder, and the first frame goes to DvDecoder, whose converted
 * picture is checked. Pictures are read as 32-bit pixels: red in bits 16–23, green in 8–15, blue
 * in 0–7 and a zero top byte. One decoder is reused across all four sizes through setSize, and its
 * strided convert output is compared with FFmpeg's and with the packed rows of convertInto. The
 * last test checks that convert fails before any decode and that a frame over kMaxFrameSize is
 * refused.
 */
#include "file_contents.h"
#include "media/decode/dv_decoder.h"

#include <gtest/gtest.h>

#include "ffmpeg_fixture.h"
#include "ffmpeg_reader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tavrel::media {
namespace {

namespace fs = std::filesystem;

class DvDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder is named by process id, so test processes run side by side don't share it;
        // within one process each test makes it afresh here and TearDown removes it with its
        // contents.
        dir_ = fs::temp_directory_path() / ("tavrel-decode-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Two frames of FFmpeg's DV of `source` (a lavfi video source).
    fs::path makeDv(DvSystem system, const std::string& source) {
        const fs::path out = dir_ / "in.dv";
        const bool ntsc = system == DvSystem::Ntsc;
        // If the source already has options (it contains '='), size and rate follow a ':',
        // otherwise a '='. So "testsrc2" becomes testsrc2=size=720x480:rate=30000/1001 for NTSC,
        // and "color=c=0xE02040" becomes color=c=0xE02040:size=720x576:rate=25 for PAL. NTSC is
        // encoded as yuv411p, PAL as yuv420p.
        testsupport::ffmpegFile(
            out, "-f lavfi -i " + source + (source.find('=') == std::string::npos ? "=" : ":") +
                     "size=720x" + (ntsc ? "480" : "576") + ":rate=" +
                     (ntsc ? "30000/1001" : "25") + " -frames:v 2 -c:v dvvideo -pix_fmt " +
                     (ntsc ? "yuv411p" : "yuv420p") + " -f rawvideo");
        return out;
    }

    fs::path dir_;
};

// Our pictures at every size against FFmpeg's decoding of the same frame at the same reduced
// resolution (its own colour conversion, so a small difference is allowed).
TEST_F(DvDecoderTest, DecodesEverySizeLikeFfmpeg) {
    // lowres is the FFmpeg reduction factor, each step halving both sides: 720x480, 360x240,
    // 180x120. At the DC step our width is 88.
    struct Case {
        DvDecodeSize size;
        int lowres;
        PictureSize ntsc, pal;
    };
    const Case cases[] = {{DvDecodeSize::Full, 0, {720, 480}, {720, 576}},
                          {DvDecodeSize::Half, 1, {360, 240}, {360, 288}},
                          {DvDecodeSize::Quarter, 2, {180, 120}, {180, 144}},
                          {DvDecodeSize::Dc, 3, {88, 60}, {88, 72}}};
    // Created at Full size and switched by setSize before each decode, so every case also checks
    // that a size change takes effect on the next frame.
    auto decoder = DvDecoder::create(DvDecodeSize::Full);
    ASSERT_TRUE(decoder.ok()) << decoder.error().message;
    for (DvSystem system : {DvSystem::Ntsc, DvSystem::Pal}) {
        const fs::path dv = makeDv(system, "testsrc2");
        const auto bytes = testsupport::readBytes(dv);
        // Only the first of the two encoded frames is decoded; frameSize gives its length for the
        // system.
        const std::span<const std::uint8_t> frame(bytes.data(), frameSize(system));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(systemName(system)) + " lowres " + std::to_string(c.lowres));
            const PictureSize expected = system == DvSystem::Ntsc ? c.ntsc : c.pal;
            EXPECT_EQ(decodedSize(system, c.size), expected);
            ASSERT_TRUE((*decoder)->setSize(c.size).ok());
            ASSERT_TRUE((*decoder)->decode(frame).ok());
            auto picture = (*decoder)->convert();
            ASSERT_TRUE(picture.ok()) << picture.error().message;
            EXPECT_EQ(picture->width, expected.width);
            EXPECT_EQ(picture->height, expected.height);
            EXPECT_EQ(picture->stride % 4, 0);

            const auto ffmpeg = testsupport::ffmpegFirstPictureBgr0(dv, c.lowres);
            ASSERT_TRUE(ffmpeg.ok) << ffmpeg.errors;
            const auto& reference = ffmpeg.bytes;
            // At the DC size FFmpeg's rows are 90 pixels wide and ours 88. Our x is compared with
            // FFmpeg's x + 1, so FFmpeg's first column is never read; for example our pixel 0
            // meets its pixel 1.
            const int refWidth = c.size == DvDecodeSize::Dc ? 90 : expected.width;
            const int left = c.size == DvDecodeSize::Dc ? 1 : 0;
            // The reference is four bytes a pixel with rows packed, no padding.
            ASSERT_EQ(reference.size(), static_cast<std::size_t>(refWidth) * expected.height * 4);
            long total = 0;
            int topByte = 0;
            for (int y = 0; y < expected.height; ++y) {
                // Rows are found by byte stride, which the test requires to be a multiple of 4, so
                // each row start is aligned for 32-bit reads.
                const auto* row =
                    reinterpret_cast<const std::uint8_t*>(picture->pixels) + y * picture->stride;
                for (int x = 0; x < expected.width; ++x) {
                    const std::uint32_t ours = reinterpret_cast<const std::uint32_t*>(row)[x];
                    const std::uint8_t* ref =
                        &reference[(static_cast<std::size_t>(y) * refWidth + x + left) * 4];
                    // The top bytes of all pixels are ORed, so the result stays 0 only if every
                    // one of them is 0.
                    topByte |= static_cast<int>(ours >> 24);
                    // The reference bytes are blue, green, red, zero in memory. So ref[2] is set
                    // against bits 16–23 of our pixel and ref[0] against bits 0–7.
                    total += std::abs(static_cast<int>(ours >> 16 & 0xff) - ref[2]) +
                             std::abs(static_cast<int>(ours >> 8 & 0xff) - ref[1]) +
                             std::abs(static_cast<int>(ours & 0xff) - ref[0]);
                }
            }
            EXPECT_EQ(topByte, 0);
            // This is the mean absolute difference per colour sample. Its limit of 3 levels out of
            // 255 allows for FFmpeg's own colour conversion.
            const double meanError =
                static_cast<double>(total) / (3.0 * expected.width * expected.height);
            EXPECT_LT(meanError, 3.0);

            // The same pixels into a buffer of the caller's, its rows packed.
            std::vector<std::uint32_t> packed;
            // Converts the same decoded frame again into a caller vector whose rows lie width
            // pixels apart; the size it returns and each row must match the strided picture.
            auto into = (*decoder)->convertInto(packed);
            ASSERT_TRUE(into.ok()) << into.error().message;
            ASSERT_EQ(*into, expected);
            for (int y = 0; y < expected.height; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    reinterpret_cast<const std::uint8_t*>(picture->pixels) + y * picture->stride);
                ASSERT_TRUE(
                    std::equal(row, row + expected.width,
                               packed.begin() + static_cast<std::ptrdiff_t>(y) * expected.width))
                    << "row " << y;
            }
        }
    }
}

TEST_F(DvDecoderTest, PixelsAreRgbInHostOrder) {
    // A solid colour of known channels, encoded as PAL and decoded at half size, pins down which
    // bits hold red, green and blue.
    const auto bytes = testsupport::readBytes(makeDv(DvSystem::Pal, "color=c=0xE02040"));
    auto decoder = DvDecoder::create(DvDecodeSize::Half);
    ASSERT_TRUE(decoder.ok());
    ASSERT_TRUE((*decoder)->decode(std::span(bytes.data(), kPalFrameSize)).ok());
    auto picture = (*decoder)->convert();
    ASSERT_TRUE(picture.ok());
    // pixels is indexed as 32-bit values, so the byte stride is divided by 4 to step whole rows.
    const std::uint32_t middle =
        picture->pixels[(picture->height / 2) * picture->stride / 4 + picture->width / 2];
    EXPECT_NEAR(static_cast<int>(middle >> 16 & 0xff), 0xE0, 6);
    EXPECT_NEAR(static_cast<int>(middle >> 8 & 0xff), 0x20, 6);
    EXPECT_NEAR(static_cast<int>(middle & 0xff), 0x40, 6);
}

TEST_F(DvDecoderTest, RejectsGarbageAndConvertBeforeDecode) {
    // With no decode yet, convert has no frame to work from and must fail.
    auto decoder = DvDecoder::create();
    ASSERT_TRUE(decoder.ok());
    EXPECT_FALSE((*decoder)->convert().ok());
    // A buffer of exactly one NTSC frame's length, filled with 0x5a.
    std::vector<std::uint8_t> junk(kNtscFrameSize, 0x5a);
    auto decoded = (*decoder)->decode(junk);
    if (decoded.ok()) {
        // libavcodec may accept any bytes of the right size; then a picture must still come out.
        EXPECT_TRUE((*decoder)->convert().ok());
    }
    // One byte over kMaxFrameSize must be refused whatever it holds.
    std::vector<std::uint8_t> huge(kMaxFrameSize + 1);
    EXPECT_FALSE((*decoder)->decode(huge).ok());
}

}  // namespace
}  // namespace tavrel::media
