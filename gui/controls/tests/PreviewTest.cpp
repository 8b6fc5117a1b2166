#include <gtest/gtest.h>

#include "gui/controls/PreviewWnd.h"
#include "platform/ui/UiTest.h"

namespace {

// Rows are padded to four bytes; the picture is top down, 24 bits, blue first.
TEST(Preview, RowsArePaddedAndPixelsReachTheMemoryContext) {
    ui::test::Start();
    struct Case {
        int width, rowBytes;
    };
    for (const Case& c : {Case{112, 336}, Case{113, 340}, Case{1, 4}, Case{4, 12}}) {
        CPreviewWnd preview;
        ASSERT_TRUE(preview.SetImage(c.width, 3));
        EXPECT_EQ(CPreviewWnd::RowBytes(c.width), c.rowBytes) << c.width;
        const BITMAPINFOHEADER& h = preview.GetInfo().bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biHeight, -3);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biSizeImage, uint32_t(c.rowBytes * 3)) << c.width;
        // The last pixel of the second row: blue, green, red.
        uint8_t* bits = preview.GetBits();
        ASSERT_NE(bits, nullptr);
        uint8_t* p = bits + c.rowBytes + 3 * (c.width - 1);
        p[0] = 10, p[1] = 20, p[2] = 30;
        preview.Present();
        EXPECT_EQ(preview.GetMemoryDC()->GetPixel(c.width - 1, 1), RGB(30, 20, 10)) << c.width;
        EXPECT_EQ(preview.GetMemoryDC()->GetPixel(0, 0), RGB(0, 0, 0)) << c.width;
    }
}

}  // namespace
