// The customer code check: the code cut from the barcode, the lookup in the module file's
// list and the container and no-reject mark it gives the image.
#include <gtest/gtest.h>

#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/reject/PlimsarCode128.h"

namespace {

// Drives the check from a module file on disk through to the container on the image. Each test
// writes its own ini text, builds a check from it and feeds it barcodes one at a time, reading the
// result from the image and the messages from the recorded trace. One image is held at a time: the
// next barcode releases the previous one, and teardown releases the last while the pools still
// exist. A container must therefore be examined before the next barcode is checked.
class PlimsarTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        pools.ReserveImageInfos(4, 0);
        pools.ReserveInfoContainers(4);
    }
    // The counter gives every call a new file (plimsar1.ini, plimsar2.ini), so a second check in
    // the same test reads its own text.
    std::unique_ptr<PlimsarCode128> Make(const std::string& text) {
        const std::string name = "plimsar" + std::to_string(++files) + ".ini";
        testsupport::WriteBytes(folder / name, testsupport::IniBytes(text));
        return std::make_unique<PlimsarCode128>(folder.SystemPath() + L"\\" + testsupport::W(name),
                                                &pools);
    }
    // The customer code container the check gave an image of the barcode, null for none.
    const InfoContainer* Check(PlimsarCode128& check, const std::wstring& barcode) {
        if (image) image->Release();
        image = pools.GetImageInfo(true);
        image->barcode = barcode;
        check.CheckImage(image);
        const auto& list = image->GetInfoContainers();
        return list.empty() ? nullptr : list.front();
    }
    void TearDown() override {
        if (image) image->Release();
    }
    testsupport::ScratchFolder folder{"plimsar"};
    TessaroResourceServer pools;
    ImageInfo* image = nullptr;
    int files = 0;
};

// Position 2 and 6 digits skip two characters and take the next six. Each key under [Plimsar]
// names the section of one entry. A and B share a code to test the order of the lookup, C has its
// minimum above its maximum, and D has mixed case.
const char* kList =
        "[PlimsarCode128]\nVerbose=1\nPlimsarPos=2\nPlimsarDigits=6\n"
        "[Plimsar]\nA=1\nB=1\nC=1\nD=1\n"
        "[A]\nPlimsar=123456\nDescription=Loin\nMinClValue=80\nMaxClValue=95\n"
        "[B]\nPlimsar=123456\nDescription=Second\n"
        "[C]\nPlimsar=654321\nDescription=Ribs\nBoneInProduct=1\nMinClValue=30\nMaxClValue=20\n"
        "[D]\nPlimsar=AbCdEf\n";

TEST_F(PlimsarTest, CutsTheCodeAndAttachesTheFirstEqualEntry) {
    auto check = Make(kList);
    // "XX" is skipped, "123456" is cut, and the trailing "YY" plays no part.
    const InfoContainer* c = Check(*check, L"XX123456YY");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, InfoContainer::KindCustomerCode);
    EXPECT_EQ(std::u16string(c->payload.customerCode.text), u"123456");
    EXPECT_EQ(std::u16string(c->payload.customerCode.description), u"Loin");  // the first of two
    EXPECT_EQ(c->payload.customerCode.boneInProduct, 0);
    EXPECT_EQ(c->payload.customerCode.minChemicalLean, 80.0);
    EXPECT_EQ(c->payload.customerCode.maxChemicalLean, 95.0);
    EXPECT_FALSE(image->noReject);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "PlimsarCode128: 123456 = Loin found Bone=0, MinCl=80.000000, MaxCl=95.000000!"));

    // Exactly PlimsarPos + PlimsarDigits characters is enough; one fewer is not.
    EXPECT_NE(Check(*check, L"XX123456"), nullptr);
    // Drops the messages so far, so the one expected below must come from the short barcode: 7
    // characters where 2 + 6 = 8 are needed.
    testsupport::ClearAll();
    EXPECT_EQ(Check(*check, L"XX12345"), nullptr);
    EXPECT_TRUE(testsupport::HasTraceContaining("PlimsarCode128: No/invalid barcode available"));
    EXPECT_EQ(Check(*check, L""), nullptr);

    // Case-sensitive lookup.
    EXPECT_EQ(Check(*check, L"--abcdef"), nullptr);
    // The message carries the cut code, not the whole barcode.
    EXPECT_TRUE(testsupport::HasTraceContaining("PlimsarCode128: unknown BarCode = abcdef found!"));
    EXPECT_NE(Check(*check, L"--AbCdEf"), nullptr);
}

TEST_F(PlimsarTest, BoneMarksNoRejectAndBadLimitsAreRaised) {
    auto check = Make(kList);
    // Raised while the list is loaded, before any barcode is checked.
    EXPECT_TRUE(
            testsupport::HasTraceContaining("WARNING: 654321 Plimsar min/max Cl value invalid!"));
    const InfoContainer* c = Check(*check, L"..654321");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->payload.customerCode.boneInProduct, 1);
    EXPECT_EQ(c->payload.customerCode.minChemicalLean, 30.0);
    // The maximum of 20 lies below the minimum of 30 and is lifted to it; the minimum stays as
    // written.
    EXPECT_EQ(c->payload.customerCode.maxChemicalLean, 30.0);
    // The mark comes from BoneInProduct=1 in the matched entry; entry A, without that key, leaves
    // it unset.
    EXPECT_TRUE(image->noReject);
}

TEST_F(PlimsarTest, AtMostFiveHundredEntries) {
    std::string text = "[PlimsarCode128]\nPlimsarDigits=3\n[Plimsar]\n";
    // All keys have to stand together under [Plimsar], so the entry sections follow in a loop of
    // their own.
    for (int i = 0; i < 501; ++i) text += "E" + std::to_string(i) + "=1\n";
    for (int i = 0; i < 501; ++i)
        text += "[E" + std::to_string(i) + "]\nPlimsar=" + std::to_string(100 + i) + "\n";
    auto check = Make(text);
    EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: Reducing number of Plimsars to 500!"));
    EXPECT_EQ(check->GetEntries().size(), 500u);
    // Codes start at 100, so E499, the last of the 500 kept, has 599. The file sets no PlimsarPos,
    // and the code is cut from the first character.
    EXPECT_NE(Check(*check, L"599"), nullptr);
    EXPECT_EQ(Check(*check, L"600"), nullptr);  // the 501st
}

TEST_F(PlimsarTest, WithoutDigitsOnlyAnEmptyCodeMatches) {
    // With no PlimsarDigits the cut code is empty whatever the barcode holds. Entry A is passed
    // over although "12345" begins with its "12", and B matches because its code is empty too.
    auto check = Make("[Plimsar]\nA=1\nB=1\n[A]\nPlimsar=12\n[B]\nPlimsar=\nDescription=Empty\n");
    const InfoContainer* c = Check(*check, L"12345");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::u16string(c->payload.customerCode.description), u"Empty");
    // Without an entry that has an empty code, the same barcode finds nothing.
    auto none = Make("[Plimsar]\nA=1\n[A]\nPlimsar=12\n");
    EXPECT_EQ(Check(*none, L"12345"), nullptr);
}

}  // namespace
