// The program's compiled resource script: every built-in text and picture comes back from the
// resource compiler's file as the program reads it.
#include <QImage>

#include "gui/resources/BuiltInTexts.h"
#include "gui/resources/ProgramResources.h"
#include "gui/resources/StringTable.h"
#include "gui/controls/testsupport/TouchFixture.h"

// Fills fresh ResourceModule objects from the program's resource functions and looks the entries
// up by number. Texts are compared with the table from BuiltInTexts, while most pictures are
// decoded by QImage and measured. Each test builds its own modules, so nothing carries over from
// one to the next. Lookups use ASSERT because the returned pointer is dereferenced right after;
// comparisons use EXPECT, so one wrong entry does not hide the others.
TEST(ProgramResources, TextsAndPicturesComeBackFromTheCompiledScript) {
    ui::ResourceModule module("program");
    ASSERT_TRUE(resources::AddProgramResources(module, ui::kResourceAll));
    const std::vector<strings::BuiltInText> texts = strings::BuiltInTexts();
    // Without a lower bound an empty or truncated table would let the loop below pass with little
    // or nothing compared.
    ASSERT_GT(texts.size(), 300u);
    for (const strings::BuiltInText& t : texts) {
        const std::wstring* read = module.FindString(t.id);
        ASSERT_TRUE(read) << t.id;
        EXPECT_EQ(*read, t.text) << t.id;
    }
    struct Picture {
        UINT id;
        int width, height;
    };
    for (const Picture& p : {Picture{3027, 363, 49}, Picture{3126, 130, 21}, Picture{3459, 13, 13},
                             Picture{3465, 13, 13}, Picture{3220, 160, 120}, Picture{3520, 16, 16},
                             Picture{3201, 16, 16}, Picture{3222, 8, 8}, Picture{3476, 16, 15},
                             // The lane views' context menu.
                             Picture{3462, 16, 15}, Picture{3188, 16, 15}, Picture{4009, 16, 15},
                             Picture{4010, 16, 15}, Picture{4011, 16, 15}, Picture{3196, 16, 15},
                             Picture{3519, 16, 15}, Picture{3467, 16, 15}}) {
        const std::vector<uint8_t>* bytes = module.FindBytes(ui::RT_BITMAP_RES, p.id);
        ASSERT_TRUE(bytes) << p.id;
        QImage img;
        // The format is named explicitly, so the stored bytes must form a whole BMP file including
        // its file header; a bare bitmap as Windows keeps it in a resource would not load.
        ASSERT_TRUE(img.loadFromData(bytes->data(), int(bytes->size()), "BMP")) << p.id;
        EXPECT_EQ(img.size(), QSize(p.width, p.height)) << p.id;
    }
    // The image frame's toolbars: one 16 x 15 picture per button in the strip of the same
    // number; the histogram icon and the image cursor.
    for (UINT bar : {3175u, 3176u}) {
        const std::vector<uint8_t>* layout = module.FindBytes(ui::RT_TOOLBAR_RES, bar);
        const std::vector<uint8_t>* strip = module.FindBytes(ui::RT_BITMAP_RES, bar);
        ASSERT_TRUE(layout && strip) << bar;
        int buttons = 0;
        // A toolbar resource starts with four 16-bit fields, hence the start at byte 8, followed
        // by one 16-bit command per item. Zero marks a separator, which has no picture. Items 5,
        // 0, 6 give two buttons and so a strip 32 pixels wide. The bound i + 1 keeps the second
        // byte of a pair inside the data.
        for (size_t i = 8; i + 1 < layout->size(); i += 2) buttons += ((*layout)[i] | (*layout)[i + 1]) != 0;
        QImage img;
        ASSERT_TRUE(img.loadFromData(strip->data(), int(strip->size()), "BMP"));
        EXPECT_EQ(img.size(), QSize(16 * buttons, 15)) << bar;
    }
    EXPECT_TRUE(module.FindBytes(ui::RT_ICON_RES, 3540));
    EXPECT_TRUE(module.FindBytes(ui::RT_CURSOR_RES, 3179));
    // The two halves the program adds: only texts, only pictures.
    ui::ResourceModule textsOnly("texts"), pictures("pictures");
    strings::AddStringTable(textsOnly);
    artwork::AddControlArtwork(pictures);
    // The positive lookup matters as much as the negative one: it shows that the module was
    // filled, so the missing entry is not just the result of an empty module.
    EXPECT_TRUE(textsOnly.FindString(61000) && !textsOnly.FindBytes(ui::RT_BITMAP_RES, 3027));
    EXPECT_TRUE(pictures.FindBytes(ui::RT_BITMAP_RES, 3027) && !pictures.FindString(61000));
}

// The HTML viewer's buttons and the drive pictures (PNG) and the conveyor (BMP), drawn by us.
TEST(ProgramResources, DialogPicturesAreDrawnAtTheirSizes) {
    ui::ResourceModule module("pictures");
    ASSERT_TRUE(artwork::AddControlArtwork(module));
    struct Picture {
        UINT id;
        int side;
    };
    for (const Picture& p : {Picture{3223, 28}, Picture{3225, 28}, Picture{3232, 28},
                             Picture{3228, 28}, Picture{3240, 28}, Picture{3722, 28},
                             Picture{3756, 28}, Picture{3227, 28}, Picture{6201, 48},
                             Picture{6202, 48}, Picture{6203, 48}}) {
        // These pictures are stored under a resource type named by a string, not under one of the
        // predefined types.
        const std::vector<uint8_t>* bytes = module.FindBytes(L"PNG", p.id);
        ASSERT_TRUE(bytes) << p.id;
        QImage img;
        ASSERT_TRUE(img.loadFromData(bytes->data(), int(bytes->size()), "PNG")) << p.id;
        EXPECT_EQ(img.size(), QSize(p.side, p.side)) << p.id;
        // The right size alone would also fit a fully transparent picture. Pixels with any opacity
        // are counted, and more than an eighth of the area must have some: over 98 of 784 at side
        // 28, over 288 of 2304 at side 48.
        int drawn = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) drawn += qAlpha(img.pixel(x, y)) != 0;
        EXPECT_GT(drawn, p.side * p.side / 8) << p.id;
    }
    const std::vector<uint8_t>* conveyor = module.FindBytes(ui::RT_BITMAP_RES, 3198);
    ASSERT_TRUE(conveyor);
    QImage img;
    ASSERT_TRUE(img.loadFromData(conveyor->data(), int(conveyor->size()), "BMP"));
    EXPECT_EQ(img.size(), QSize(140, 110));
}
