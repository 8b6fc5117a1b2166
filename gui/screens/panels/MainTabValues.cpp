// The main tab's value rows: one `CPhysicalValueControl` per physical value of the active
// document's product, stacked in the scroll panel, and what their buttons reach.
#include <algorithm>
#include <set>

#include "gui/host/CoreRecords.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/calibration/CheckWeightDlg.h"
#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/screens/panels/MainDlg.h"
#include "gui/statistics/ValueBarPainter.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/pipe/Processor.h"

namespace {

// Least distance of the scroll panel from the client top; CreateValueRows moves it further down
// when a child control reaches lower.
constexpr int kTop = 187;

// The active document's descriptions in the rows' order, copied under the core's lock.
std::vector<ValueDescription> SortedValues(LaneDoc* doc) {
    // Stays empty without a document or core records; FillValueRows then hands every row a null
    // description.
    std::vector<ValueDescription> out;
    CoreRecords* core = doc ? GetCoreRecords() : nullptr;
    if (!core) return out;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    // The set orders by pointer address, which says nothing to an operator and can differ from run
    // to run, hence the sort below.
    std::set<PhysicalValueDescription*> values;
    doc->CollectPhysicalValues(values);
    std::vector<const PhysicalValueDescription*> sorted(values.begin(), values.end());
    // Name decides first and the unique id breaks ties, because std::sort may otherwise swap two
    // values of the same name between calls and their rows would trade places.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        if (a->Name != b->Name) return a->Name < b->Name;
        return a->GetUniqueID() < b->GetUniqueID();
    });
    for (const PhysicalValueDescription* d : sorted) {
        if (!d) continue;
        out.push_back({d->GetUniqueID(), d->Name, d->SetupPage, d->Display2ndValue,
                       d->Show2ndValueOnMainPage});
    }
    return out;
}

// The operator that owns the value, under the core's lock; null for none.
Operator* OwnerOf(LaneDoc* doc, int valueId) {
    std::set<PhysicalValueDescription*> values;
    doc->CollectPhysicalValues(values);
    for (const PhysicalValueDescription* d : values)
        if (d && d->GetUniqueID() == valueId) return doc->GetOperator(d->GetOperatorIndex());
    return nullptr;
}

// Answers the rows' questions and carries out their buttons. It holds no state: the active
// document is looked up on each call and values are passed as ids, so one instance stays usable
// when the document changes.
class DocumentValues : public PhysicalValueSource {
public:
    static LaneDoc* Doc() { return GetActiveDocument(); }
    bool HasActiveDocument() override { return Doc() != nullptr; }
    bool KnowsValue(int valueId) override {
        for (const ValueDescription& d : SortedValues(Doc()))
            if (d.uniqueId == valueId) return true;
        return false;
    }
    bool StatisticShows(int valueId) override {
        LaneDoc* doc = Doc();
        return doc && doc->ShowsStatisticOf(valueId);
    }
    bool SetupEnabled(int valueId) override {
        LaneDoc* doc = Doc();
        CoreRecords* core = GetCoreRecords();
        // Setup counts as enabled unless an owning operator is found and is disabled; a value
        // without an owner stays enabled too.
        if (!doc || !core) return true;
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const Operator* op = OwnerOf(doc, valueId);
        return !op || op->IsEnabled();
    }
    void OpenSetup(int valueId, int) override {
        LaneDoc* doc = Doc();
        CoreRecords* core = GetCoreRecords();
        if (!doc || !core) return;
        // What the panel needs, copied under the core's lock: a saved node file frees its
        // value descriptions. The panel takes the client lock itself while it is shown.
        int operatorIndex = -1, setupPage = -1;
        {
            plat::CriticalSectionLock guard(core->GetCoreLock());
            std::set<PhysicalValueDescription*> values;
            doc->CollectPhysicalValues(values);
            for (const PhysicalValueDescription* d : values)
                if (d && d->GetUniqueID() == valueId)
                    operatorIndex = d->GetOperatorIndex(), setupPage = d->SetupPage;
        }
        // Runs after the lock's block has ended. The page is still -1 if the value vanished in the
        // meantime, and then nothing opens.
        if (setupPage >= 0) OpenSetupPanel(doc, operatorIndex, setupPage, valueId);
    }
    void ToggleStatistic(int valueId) override {
        LaneDoc* doc = Doc();
        if (!doc) return;
        // The id -1 never counts as shown, so it always asks for the frame to be shown. Any other
        // id toggles: a statistic on display is switched off, another one is switched on.
        const bool shown = doc->ShowsStatisticOf(valueId) && valueId != -1;
        doc->ShowStatisticFrame(!shown, valueId);
    }
    void RunCheck(int valueId) override { RunManualWeightCheck(valueId); }
    bool PaintBar(CDC* dc, const CRect& rect, int valueId, bool second, int kind) override {
        LaneDoc* doc = Doc();
        CoreRecords* core = GetCoreRecords();
        if (!doc || !core) return false;
        Gdiplus::Graphics g(dc);
        // One lock spans the image test, the statistic and the painting, so the image that was
        // tested is still the one painted.
        plat::CriticalSectionLock guard(core->GetCoreLock());
        StatisticIfc* stats = doc->GetStatisticProcessor();
        if (!stats) return false;
        StatisticInfo info;
        if (doc->GetCurrentImage() && stats->GetStatistic(valueId, info))
            ValueBarPainter().Paint(g, rect, &info, doc->GetCurrentImage(), true, second, kind);
        // True even when there was no image or statistic and nothing was drawn; false is kept for
        // a missing document, core or statistic processor.
        return true;
    }
    // A command on one row can change what the others allow, so the buttons of all visible rows
    // are updated. Without a main panel the cast gives null and nothing happens.
    void CommandDone() override {
        if (auto* main = dynamic_cast<CMainDlg*>(ShellPanel(Panel::Main)))
            main->GetMainTab().UpdateRowButtons();
    }
};

}  // namespace

void CMainTabDlg::CreateValueRows() {
    // Static because only its address is handed over; it has to outlive this call and the rows
    // that use it.
    static DocumentValues values;
    SetPhysicalValueSource(&values);
    CRect client;
    GetClientRect(&client);
    // Below the tab's own buttons wherever the template puts them.
    int top = client.top + kTop;
    // Takes the lowest child edge plus 4: a child ending at 200 moves the panel to 204, one ending
    // at 150 leaves it at 187. The scroll panel is created after the loop, so it can't be measured
    // as one of the children.
    for (CWnd* child : GetChildren()) {
        CRect r;
        child->GetWindowRect(&r);
        ScreenToClient(&r);
        top = std::max(top, int(r.bottom) + 4);
    }
    valuePanel_.Create(this, CRect(client.left, top, client.right, client.bottom));
    CGuiConfig& config = GetGuiConfig();
    // Each row gets a block of four ids and registers the first three for access control, so row 1
    // starts at kFirstId + 4. The rows start 55 apart and are 46 high, which puts row 2 at 110 to
    // 156 until FillValueRows places them.
    for (int k = 0; k < kValueRows; ++k) {
        const UINT a = UINT(CPhysicalValueControl::kFirstId + 4 * k);
        valueRows_[k].Create(L"", CRect(0, 55 * k, client.Width() - 16, 55 * k + 46), &valuePanel_,
                             a);
        for (UINT id : {a, a + 1, a + 2})
            config.RegisterControlAccess(&valueRows_[k], IDD, int(id), 2, 2, 0, 0, 0);
    }
}

void CMainTabDlg::FillValueRows() {
    // Before CreateValueRows has made the panel there is nothing to fill.
    if (!valuePanel_.GetSafeHwnd()) return;
    const std::vector<ValueDescription> values = SortedValues(GetActiveDocument());
    // The rows are placed relative to the current scroll position, so refilling a scrolled panel
    // doesn't make them jump.
    const int offset = valuePanel_.GetPosition();
    int y = 0;
    for (int k = 0; k < kValueRows; ++k) {
        // Rows beyond the last value get null; values beyond kValueRows get no row.
        const ValueDescription* d = size_t(k) < values.size() ? &values[size_t(k)] : nullptr;
        y += valueRows_[k].ShowValue(y, d, offset);
    }
    valuePanel_.SetContentHeight(y);
    // A second pass, because whether the panel needs scrolling is known only once the total height
    // has been set. Rows of zero height are left out.
    for (CPhysicalValueControl& row : valueRows_) {
        if (!row.GetHeight()) continue;
        row.Layout(valuePanel_.NeedsScrolling());
        row.InvalidateBars(0);
    }
}

// IsWindowVisible is also false while a parent is hidden, so nothing is updated while the tab is
// out of sight.
void CMainTabDlg::UpdateRowButtons() {
    for (CPhysicalValueControl& row : valueRows_)
        if (row.IsWindowVisible()) row.UpdateCommandState();
}
