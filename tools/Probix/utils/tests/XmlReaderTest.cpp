// The markup reader: the device description's lookups, its fault codes and positions, bounds.
#include <gtest/gtest.h>

#include <string>

#include "tools/Probix/utils/XmlReader.h"

namespace {

const std::wstring Device = L"<root><device><Name>D1</Name><Version>2.1</Version></device></root>";

void ExpectDevice(const XmlNodeRef& root) {
    const XmlNodeRef device = root.GetChild(L"device");
    ASSERT_EQ(device.GetChildCount(), 2);
    EXPECT_EQ(*device.GetChild(0).GetName(), L"Name");
    EXPECT_EQ(device.GetChild(0).GetText(0), L"D1");
    EXPECT_EQ(*device.GetChild(1).GetName(), L"Version");
    EXPECT_EQ(device.GetChild(1).GetText(0), L"2.1");
}

TEST(XmlReaderTest, DeviceDescriptionWithAndWithoutDeclaration) {
    for (const std::wstring& text :
         {Device, L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + Device}) {
        XmlParseResult r;
        const XmlNodeRef root = XmlNodeRef::Parse(text, L"ROOT", &r);  // names ignore case
        EXPECT_EQ(r.Code, 0);
        ASSERT_FALSE(root.IsEmpty());
        EXPECT_EQ(*root.GetName(), L"root");
        ExpectDevice(root);
    }
    XmlParseResult r;
    const XmlNodeRef declaration = XmlNodeRef::Parse(L"<?xml version=\"1.0\"?>" + Device, L"", &r);
    EXPECT_EQ(r.Code, 0);
    ASSERT_TRUE(declaration.IsDeclaration());
    ASSERT_EQ(declaration.GetAttributeCount(), 1);
    EXPECT_EQ(declaration.GetAttribute(0).Name, L"version");
    EXPECT_EQ(*declaration.GetAttribute(0).Value, L"1.0");
}

struct Fault {
    const wchar_t* text;
    const wchar_t* root;
    int32_t code, line, column;
    bool tree;
};

TEST(XmlReaderTest, FaultCodesAndPositions) {
    const Fault faults[] = {
        {L"<a><b></a>", L"", 1, 1, 11, true},
        {L"<a>\n<b>x", L"", 1, 2, 5, true},  // cut off: the end of the text
        {L"", L"", 2, 1, 1, true},
        {L"just text", L"", 2, 1, 1, true},
        {L"<a><>", L"", 4, 1, 5, false},
        {L"<a></ >", L"", 5, 1, 7, false},
        {L"<a></b>", L"", 6, 1, 8, false},
        {L"<a><!-- open", L"", 7, 1, 13, false},
        {L"<a b=<c>", L"", 8, 1, 6, false},
        {L"<a \"b\">", L"", 8, 1, 4, false},
        {L"<a>x</a>", L"root", 11, 0, 0, false},
        {L"", L"root", 11, 0, 0, false},
        {L"<a>&nbsp;</a>", L"", 12, 1, 4, false},
        {L"<a>&#12</a>", L"", 12, 1, 4, false},
        {L"<a>&#x1G;</a>", L"", 12, 1, 4, false},
    };
    for (const Fault& f : faults) {
        XmlParseResult r;
        const XmlNodeRef node = XmlNodeRef::Parse(f.text, f.root, &r);
        const std::string text(f.text, f.text + wcslen(f.text));
        EXPECT_EQ(r.Code, f.code) << text;
        EXPECT_EQ(r.Line, f.line) << text;
        EXPECT_EQ(r.Column, f.column) << text;
        EXPECT_EQ(node.IsEmpty(), !f.tree) << text;
    }
    XmlParseResult r;
    EXPECT_TRUE(XmlNodeRef::Parse(nullptr, L"", &r).IsEmpty());
    EXPECT_EQ(r.Code, 9);
    EXPECT_EQ(r.Line, 0);
}

TEST(XmlReaderTest, MismatchedEndTagStillGivesTheTree) {
    XmlParseResult r;
    const XmlNodeRef a = XmlNodeRef::Parse(L"<a><b></a>", L"", &r);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(*a.GetName(), L"a");
    ASSERT_EQ(a.GetChildCount(), 1);
    EXPECT_EQ(*a.GetChild(0).GetName(), L"b");
    // An end tag closes every open element up to the innermost one of its name.
    const XmlNodeRef outer = XmlNodeRef::Parse(L"<r><a><b><c></a>tail</r>", L"", &r);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(outer.GetTextCount(), 1);
    EXPECT_EQ(outer.GetText(0), L"tail");
}

TEST(XmlReaderTest, TextsEntitiesAndClearSections) {
    XmlParseResult r;
    const XmlNodeRef a = XmlNodeRef::Parse(
        L"<a x='1 &lt; 2' y> one &AMP; <!-- c --> two&#65;&#x42;&#; <![CDATA[ <b> ]]></a>", L"", &r);
    EXPECT_EQ(r.Code, 0);
    ASSERT_EQ(a.GetAttributeCount(), 2);
    EXPECT_EQ(*a.GetAttribute(0).Value, L"1 < 2");
    EXPECT_FALSE(a.GetAttribute(1).Value.has_value());
    ASSERT_EQ(a.GetTextCount(), 1);  // the comment joins the texts around it
    EXPECT_EQ(a.GetText(0), std::wstring(L"one &twoAB") + L'\0');
    EXPECT_EQ(a.GetChildCount(), 0);
    ASSERT_EQ(a.GetClearCount(), 1);
    EXPECT_EQ(*a.GetClear(0).Text, L" <b> ");
    EXPECT_EQ(a.GetClear(0).Open, L"<![CDATA[");

    const XmlNodeRef blanks = XmlNodeRef::Parse(L"<a> \r\n\t </a>", L"", &r);
    EXPECT_EQ(blanks.GetTextCount(), 0);
    const XmlNodeRef doctype = XmlNodeRef::Parse(L"<!DOCTYPE a [<!ENTITY e 'x'>]><a/>", L"", &r);
    EXPECT_EQ(r.Code, 0);
    ASSERT_EQ(doctype.GetClearCount(), 1);
    EXPECT_EQ(doctype.GetClear(0).Close, L"]>");
    EXPECT_EQ(doctype.GetChildCount(), 1);
}

TEST(XmlReaderTest, HeldNodeOutlivesItsTree) {
    XmlNodeRef device;
    {
        const XmlNodeRef root = XmlNodeRef::Parse(Device, L"root");
        device = root.GetChild(L"device");
    }
    EXPECT_EQ(device.GetChildCount(), 2);
    EXPECT_EQ(device.GetChild(1).GetText(0), L"2.1");
    EXPECT_TRUE(device.GetChild(7).IsEmpty());
    EXPECT_TRUE(device.GetChild(L"none").GetChild(0).IsEmpty());
}

TEST(XmlReaderTest, NestingAndSizeBeyondTheBoundsGiveACode) {
    std::wstring deep;
    for (int i = 0; i < 100000; ++i) deep += L"<a>";
    XmlParseResult r;
    EXPECT_TRUE(XmlNodeRef::Parse(deep, L"", &r).IsEmpty());
    EXPECT_EQ(r.Code, XmlTooLarge);
    std::wstring ok;
    for (int i = 0; i < XmlMaxDepth; ++i) ok += L"<a>";
    EXPECT_EQ((XmlNodeRef::Parse(ok, L"", &r), r.Code), 1);
    const std::wstring huge = L"<a>" + std::wstring(XmlMaxTextLength, L'x') + L"</a>";
    EXPECT_TRUE(XmlNodeRef::Parse(huge, L"", &r).IsEmpty());
    EXPECT_EQ(r.Code, XmlTooLarge);
}

}  // namespace

namespace {

// Random texts from the markup's own characters: every one gives a known code, and a tree
// exactly for the codes that have one.
TEST(XmlReaderTest, RandomMarkupGivesKnownCodes) {
    const wchar_t alphabet[] = L"<>/?!=\"' &;#x[]-abAB\n";
    const wchar_t* pieces[] = {L"<![CDATA[", L"]]>", L"<!--", L"-->", L"<!DOCTYPE", L"<PRE>", L"</PRE>", L"&amp;", L"&#x41;"};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 3000; ++round) {
        std::wstring text;
        const int length = int(next() % 60);
        for (int i = 0; i < length; ++i) {
            if (next() % 8 == 0) text += pieces[next() % 9];
            else text += alphabet[next() % (sizeof alphabet / sizeof *alphabet - 1)];
        }
        XmlParseResult r;
        const XmlNodeRef node = XmlNodeRef::Parse(text, round % 2 ? L"a" : L"", &r);
        EXPECT_TRUE(r.Code == 0 || r.Code == 1 || r.Code == 2 || (r.Code >= 4 && r.Code <= 8) ||
                    r.Code == 11 || r.Code == 12) << r.Code;
        EXPECT_EQ(node.IsEmpty(), r.Code > 2);
    }
}

}  // namespace
