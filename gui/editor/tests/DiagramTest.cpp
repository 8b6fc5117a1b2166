/*
 * Drives entities and containers directly, with no editor or message loop between the test and the
 * result. Entities are built by Box or read from text, then handed to a container, which the tests
 * address by index because order, cut, undo and paste all change what stands where. Snapshots are
 * taken by the caller: PushUndo has to come before the change that Undo is meant to reverse.
 * Selection is state shared by the commands, so tests clear it and set it again before each one.
 */
#include <memory>

// The diagram framework without a window: the entity's text form and constraints, hit tests,
// group selection, and the container's order, undo, clipboard and extent.
#include <gtest/gtest.h>

#include "gui/editor/diagram/DiagramEntity.h"
#include "gui/editor/diagram/DiagramEntityContainer.h"
#include "gui/editor/diagram/FieldSplitter.h"

namespace {

// Only builds the entity; unlike a container, it does not keep it, so the caller must pass it to
// Add. Group 0 means no group.
CDiagramEntity* Box(double l, double t, double r, double b, int group = 0) {
    auto* e = new CDiagramEntity;
    e->SetRect(l, t, r, b);
    e->SetGroup(group);
    return e;
}

}  // namespace

TEST(DiagramEntity, TextFormWritesEscapesAndReadsBack) {
    CDiagramEntity e;
    e.SetRect(10, 20, 110, 70);
    e.SetTitle(L"a:b");
    e.SetGroup(3);
    // The fields are the four coordinates, title, name and group. The colon in the title is
    // written as a marker because a plain one would be read as a separator; the empty name leaves
    // two commas side by side.
    EXPECT_EQ(e.GetString(), L"basic:10.000000,20.000000,110.000000,70.000000,a\\colonb,,3;");

    // The titles cover each separator, both kinds of line break and the empty text. Each must come
    // back unchanged.
    for (const std::wstring title : {L"x:y;z,w\r\nv", L"lone\nfeed", L""}) {
        CDiagramEntity out, in;
        out.SetRect(1.5, 2, 30, 40);
        out.SetTitle(title);
        out.SetName(L"n;1");
        out.SetGroup(7);
        const std::wstring line = out.GetString();
        EXPECT_EQ(line.find(L'\r'), std::wstring::npos);
        ASSERT_TRUE(in.FromString(line));
        EXPECT_EQ(in.GetTitle(), title);
        EXPECT_EQ(in.GetName(), L"n;1");
        EXPECT_EQ(in.GetGroup(), 7);
        EXPECT_DOUBLE_EQ(in.GetLeft(), 1.5);
        EXPECT_DOUBLE_EQ(in.GetBottom(), 40);
    }
    CDiagramEntity in;
    // A backslash is not escaped: the marker text comes back as what it stands for.
    CDiagramEntity raw;
    raw.SetTitle(L"p\\commaq");
    ASSERT_TRUE(in.FromString(raw.GetString()));
    EXPECT_EQ(in.GetTitle(), L"p,q");

    // The type name is case-sensitive and all seven fields are required, but the closing semicolon
    // may be missing, as the third line shows.
    EXPECT_FALSE(in.FromString(L"Basic:1,2,3,4,t,n,0;"));
    EXPECT_FALSE(in.FromString(L"basic:1,2,3,4,t,n;"));
    ASSERT_TRUE(in.FromString(L"basic:1,2,30,40,t,n,0"));
    EXPECT_DOUBLE_EQ(in.GetRight(), 30);
    // Zeros give the minimum size.
    ASSERT_TRUE(in.FromString(L"basic:0,0,0,0,,,0;"));
    EXPECT_EQ(in.GetRect(), CRect(0, 0, 1, 1));

    // The caller owns the entity returned, hence the unique_ptr. A line of another type gives
    // null, which lets a reader try one type after another.
    std::unique_ptr<CDiagramEntity> made(CDiagramEntity::CreateFromString(L"basic:5,5,9,9,,,0;"));
    ASSERT_TRUE(made);
    EXPECT_FALSE(CDiagramEntity::CreateFromString(L"nodes:5,5,9,9,,,0;"));
}

TEST(DiagramEntity, FieldSplitterCountsEmptyTokens) {
    EXPECT_EQ(CFieldSplitter(L"", L',').GetSize(), 1);
    EXPECT_EQ(CFieldSplitter(L"a", L',').GetSize(), 1);
    // Three separators always make four tokens, empty ones included, so a field keeps its index
    // even when its neighbours are empty.
    CFieldSplitter s(L",b,,", L',');
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_EQ(s.GetAt(1), L"b");
    int n = 5;
    // An index past the end sets the number to 0 and does not leave the earlier 5 in it.
    s.GetAt(9, n);
    EXPECT_EQ(n, 0);
}

TEST(DiagramEntity, HitTestsPreferHandlesAndDrawRoundsTowardZero) {
    CDiagramEntity e;
    e.SetRect(100, 100, 200, 150);
    EXPECT_EQ(e.GetHitCode(CPoint(150, 120)), HIT_BODY);
    EXPECT_EQ(e.GetHitCode(CPoint(100, 100)), HIT_TOP_LEFT);
    EXPECT_EQ(e.GetHitCode(CPoint(150, 150)), HIT_BOTTOM);
    // Handles reach beyond the edge: 3 pixels outside still hits, while (90, 90), 10 pixels off
    // the corner, does not.
    EXPECT_EQ(e.GetHitCode(CPoint(203, 125)), HIT_RIGHT);
    EXPECT_EQ(e.GetHitCode(CPoint(90, 90)), HIT_NONE);
    // A tiny entity: the handle tested last wins.
    e.SetRect(0, 0, 2, 2);
    EXPECT_EQ(e.GetHitCode(CPoint(1, 1)), HIT_RIGHT);
    e.SetRect(-2.7, 0, 10, 10);
    // Truncation turns -2.7 into -2, where rounding down would give -3.
    EXPECT_EQ(e.GetRect().left, -2);
    // The rectangle is given with its corners reversed and must be sorted first, or it would count
    // as empty.
    EXPECT_TRUE(e.IntersectsRect(CRect(10, 10, -5, -5)));
    EXPECT_FALSE(e.IntersectsRect(CRect(20, 20, 30, 30)));
}

TEST(DiagramContainer, GroupsSelectTogetherAndOrderChanges) {
    CDiagramEntityContainer c;
    CDiagramEntity* a = Box(0, 0, 10, 10, 5);
    CDiagramEntity* b = Box(20, 0, 30, 10, 5);
    CDiagramEntity* d = Box(40, 0, 50, 10, 0);
    c.Add(a);
    c.Add(b);
    c.Add(d);
    // Adding has set the flag; it is cleared to show that selecting does not count as a change.
    c.SetModified(false);
    d->Select(true);
    EXPECT_EQ(c.GetSelectCount(), 1);
    EXPECT_FALSE(c.IsModified());
    d->Select(false);
    a->Select(true);
    EXPECT_TRUE(b->IsSelected());
    EXPECT_FALSE(d->IsSelected());

    EXPECT_EQ(c.GetAt(-1), nullptr);
    EXPECT_EQ(c.GetAt(3), nullptr);
    // The last box cannot go further up nor the first further down, so both calls leave the order
    // as it was.
    c.MoveUp(d);
    c.MoveDown(a);
    EXPECT_EQ(c.Find(a), 0);
    EXPECT_EQ(c.Find(d), 2);
    c.ToBack(d);
    EXPECT_EQ(c.GetAt(0), d);
    c.ToFront(d);
    EXPECT_EQ(c.GetAt(2), d);
    c.MoveDown(d);
    EXPECT_EQ(c.GetAt(1), d);
    EXPECT_TRUE(c.IsModified());
}

TEST(DiagramContainer, PaperLineUndoAndExtent) {
    CDiagramEntityContainer c;
    c.SetPaperSize(CSize(800, 600));
    EXPECT_EQ(c.GetString(), L"paper:800,600;");
    // A line that is refused leaves the size untouched. The tag is case-sensitive, but spaces
    // around it are accepted.
    EXPECT_FALSE(c.FromString(L"Paper:1,2;"));
    EXPECT_EQ(c.GetPaperSize(), CSize(800, 600));
    EXPECT_TRUE(c.FromString(L" paper : 640,480;"));
    EXPECT_EQ(c.GetPaperSize(), CSize(640, 480));

    c.SetUndoStackSize(3);
    // The snapshot is taken after the new paper size and before the new box, so pass i stores
    // width 100 + i with i boxes. With room for three, the fourth push drops the oldest, leaving
    // widths 101 to 103.
    for (int i = 0; i < 4; ++i) {
        c.SetPaperSize(CSize(100 + i, 100));
        c.PushUndo();
        c.Add(Box(i * 10, 0, i * 10 + 5, 5));
    }
    EXPECT_EQ(c.GetUndoCount(), 3);
    c.SetModified(false);
    c.Undo();
    EXPECT_EQ(c.GetSize(), 3);
    EXPECT_EQ(c.GetPaperSize(), CSize(103, 100));
    EXPECT_TRUE(c.IsModified());
    c.Undo();
    c.Undo();
    EXPECT_EQ(c.GetSize(), 1);
    // The stack is empty by now, so this call changes neither the boxes nor the paper.
    c.Undo();
    EXPECT_EQ(c.GetSize(), 1);
    EXPECT_EQ(c.GetPaperSize(), CSize(101, 100));

    CDiagramEntityContainer far;
    far.Add(Box(2100, 2100, 2200, 2200));
    // The start point is held at 2000 at most, and the size is measured from there: 2200 - 2000 =
    // 200, not the box's own 100.
    EXPECT_EQ(far.GetStartPoint(), CPoint(2000, 2000));
    EXPECT_EQ(far.GetTotalSize(), CSize(200, 200));
    CDiagramEntityContainer near;
    near.Add(Box(10, 20, 110, 70));
    EXPECT_EQ(near.GetStartPoint(), CPoint(10, 20));
    EXPECT_EQ(near.GetTotalSize(), CSize(100, 50));
}

TEST(DiagramContainer, CutUndoCopyPasteAndCommands) {
    CDiagramEntityContainer c;
    c.Add(Box(0, 0, 10, 10, 7));
    c.Add(Box(20, 0, 30, 10, 7));
    c.Add(Box(50, 50, 60, 60));
    c.UnselectAll();
    c.GetAt(2)->Select(true);
    // The snapshot still holds all three boxes, so the undo after the cut brings the third one
    // back at its old index.
    c.PushUndo();
    c.SendCommandToEntities(ENTITY_CMD_CUT, true, nullptr, nullptr);
    EXPECT_EQ(c.GetSize(), 2);
    EXPECT_EQ(c.ObjectsInPaste(), 1);
    c.Undo();
    ASSERT_EQ(c.GetSize(), 3);
    EXPECT_DOUBLE_EQ(c.GetAt(2)->GetLeft(), 50);
    EXPECT_EQ(c.GetAt(0)->GetGroup(), 7);  // undo keeps the groups

    c.UnselectAll();
    c.GetAt(0)->Select(true);  // selects its group
    c.CopyAllSelected();
    EXPECT_EQ(c.ObjectsInPaste(), 2);
    c.Paste();
    c.Paste();
    ASSERT_EQ(c.GetSize(), 7);
    // Each paste adds two boxes, at 3 and 4 and then at 5 and 6. Every paste gets a new group
    // number, or the copies of both pastes would be selected as one group.
    const int g1 = c.GetAt(3)->GetGroup(), g2 = c.GetAt(5)->GetGroup();
    EXPECT_EQ(c.GetAt(4)->GetGroup(), g1);
    EXPECT_NE(g1, g2);
    EXPECT_NE(g1, 0);
    // The copy is shifted by 10 from the original at 0, so it does not hide it.
    EXPECT_DOUBLE_EQ(c.GetAt(3)->GetLeft(), 10);
    EXPECT_TRUE(c.GetAt(3)->IsSelected());

    c.UnselectAll();
    c.GetAt(6)->Select(false);
    c.GetAt(2)->Select(true);
    // The copy goes to the end, 10 units lower (50 to 60), and takes over the selection from its
    // original.
    c.SendCommandToEntities(ENTITY_CMD_DUPLICATE, true, nullptr, nullptr);
    ASSERT_EQ(c.GetSize(), 8);
    EXPECT_FALSE(c.GetAt(2)->IsSelected());
    EXPECT_TRUE(c.GetAt(7)->IsSelected());
    EXPECT_DOUBLE_EQ(c.GetAt(7)->GetTop(), 60);
}
