#include "gui/setup/products/BatchDefinitionDlg.h"

#include <set>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "Base/Trace.h"
#include "IniManager/IniManager.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/host/CoreRecords.h"
#include "gui/controls/AccessItem.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/config/ProductInfo.h"

namespace {

constexpr wchar_t kBatchSection[] = L"GuiSettings";

// A "|"-separated list, empty pieces skipped.
std::vector<std::wstring> BatchListPieces(UINT id, const wchar_t* fallback) {
    std::wstring text = ui::LoadStringRes(id);
    if (text.empty()) text = fallback;
    std::vector<std::wstring> out;
    size_t start = 0;
    for (size_t bar = text.find(L'|'); start <= text.size(); bar = text.find(L'|', start)) {
        if (bar == std::wstring::npos) bar = text.size();
        if (bar > start) out.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

const ProductInfo* BatchProduct(int lane, int view, int* setupOut = nullptr) {
    LaneDocs* docs = GetLaneDocs();
    const LaneInfo* record = docs ? docs->GetLaneConfig(lane) : nullptr;
    if (!record || record->GetCurrentSetup() < 0) return nullptr;
    if (setupOut) *setupOut = record->GetCurrentSetup();
    return docs->GetViewConfig(lane, record->GetCurrentSetup(), view);
}

}  // namespace

BatchSettings ReadBatchSettings(const ProductInfo& product) {
    BatchSettings s{};
    s.batchMode = 0;
    s.batchSize = 0;
    s.batchValueKey = 0;
    IniManager* manager = GetIniManager();
    const std::wstring path = product.GetPath();
    const IniFile* f = manager ? manager->OpenFile(path) : nullptr;
    if (!f) {
        TraceFormat(L"ERROR: ReadBatchSettings: cannot open '%s'", path.c_str());
        return s;
    }
    s.batchValueKey = f->ReadInt(kBatchSection, L"BatchPVKey", -4);
    s.batchMode = f->ReadInt(kBatchSection, L"BatchMode", 1);
    s.batchSize = f->ReadDouble(kBatchSection, L"BatchSize", 0.0);
    s.partitionSize = f->ReadDouble(kBatchSection, L"PartitionSize", 0.0);
    s.partitionOutput = f->ReadInt(kBatchSection, L"IOBSignal", 0);
    s.dwell1 = f->ReadInt(kBatchSection, L"Dwell1", -1);
    s.delay1 = f->ReadInt(kBatchSection, L"Delay1", -1);
    if (s.dwell1 == -1 || s.delay1 == -1) {
        // The older keys held seconds.
        s.dwell1 = f->ReadInt(kBatchSection, L"Dwell", 1) * 1000;
        s.delay1 = f->ReadInt(kBatchSection, L"Delay", 1) * 1000;
    }
    s.dwell2 = f->ReadInt(kBatchSection, L"Dwell2", 1000);
    s.delay2 = f->ReadInt(kBatchSection, L"Delay2", 1000);
    s.diverterInput = f->ReadInt(kBatchSection, L"DiverterInputSignal", 0);
    s.signalOnManualReset = f->ReadInt(kBatchSection, L"IOBSignalOnManualReset", 0);
    s.batchOutput = f->ReadInt(kBatchSection, L"BatchSignal", 0);
    s.batchDwell = f->ReadInt(kBatchSection, L"BatchDwell", 1000);
    s.batchDelay = f->ReadInt(kBatchSection, L"BatchDelay", 1000);
    s.partitionOnBatchEnd = f->ReadBool(kBatchSection, L"PartitionSignalOnBatchEnd", true) ? 1 : 0;
    manager->ReleaseFile(path);
    return s;
}

bool WriteBatchSettings(const ProductInfo& product, const BatchSettings& s) {
    IniManager* manager = GetIniManager();
    const std::wstring path = product.GetPath();
    IniFile* f = manager ? manager->OpenFile(path) : nullptr;
    if (!f) {
        TraceFormat(L"ERROR: WriteBatchSettings: cannot open '%s'", path.c_str());
        return false;
    }
    bool ok = f->WriteInt(kBatchSection, L"BatchPVKey", s.batchValueKey);
    ok &= f->WriteInt(kBatchSection, L"BatchMode", s.batchMode);
    ok &= f->WriteDouble(kBatchSection, L"BatchSize", s.batchSize);
    ok &= f->WriteDouble(kBatchSection, L"PartitionSize", s.partitionSize);
    ok &= f->WriteInt(kBatchSection, L"IOBSignal", s.partitionOutput);
    ok &= f->WriteInt(kBatchSection, L"Dwell1", s.dwell1);
    ok &= f->WriteInt(kBatchSection, L"Delay1", s.delay1);
    ok &= f->WriteInt(kBatchSection, L"Dwell2", s.dwell2);
    ok &= f->WriteInt(kBatchSection, L"Delay2", s.delay2);
    ok &= f->WriteInt(kBatchSection, L"DiverterInputSignal", s.diverterInput);
    ok &= f->WriteInt(kBatchSection, L"IOBSignalOnManualReset", s.signalOnManualReset);
    ok &= f->WriteInt(kBatchSection, L"BatchSignal", s.batchOutput);
    ok &= f->WriteInt(kBatchSection, L"BatchDwell", s.batchDwell);
    ok &= f->WriteInt(kBatchSection, L"BatchDelay", s.batchDelay);
    ok &= f->WriteInt(kBatchSection, L"PartitionSignalOnBatchEnd", s.partitionOnBatchEnd ? 1 : 0);
    ok &= f->WriteFile();
    manager->ReleaseFile(path);
    if (!ok) TraceFormat(L"ERROR: WriteBatchSettings: cannot write '%s'", path.c_str());
    return ok;
}

bool SameBatchSettings(const BatchSettings& a, const BatchSettings& b) {
    return a.batchMode == b.batchMode && a.batchSize == b.batchSize &&
           a.partitionSize == b.partitionSize && a.batchValueKey == b.batchValueKey &&
           a.partitionOutput == b.partitionOutput && a.dwell1 == b.dwell1 &&
           a.delay1 == b.delay1 && a.dwell2 == b.dwell2 && a.delay2 == b.delay2 &&
           a.diverterInput == b.diverterInput && a.signalOnManualReset == b.signalOnManualReset &&
           a.batchOutput == b.batchOutput && a.batchDwell == b.batchDwell &&
           a.batchDelay == b.batchDelay && a.partitionOnBatchEnd == b.partitionOnBatchEnd;
}

void EnableMemberControlByAccess(CBatchDefinitionDlg* panel, bool enable) {
    if (panel && panel->GetSafeHwnd()) EnableWindowByAccess(&panel->mode_, enable);
}

void CBatchDefinitionDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Batch Settings";
    t.cx = 170, t.cy = 474;
    const auto add = [&](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                         int y, int cx, int cy) {
        t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
    };
    add(L"STATIC", IDC_CAPTION, L"Batch Settings", SS_OWNERDRAW, 7, 7, 156, 12);
    add(L"STATIC", IDC_LANE_LABEL, L"Lane:", 0, 7, 28, 156, 10);
    add(L"COMBOBOX", IDC_LANE, L"", WS_VSCROLL, 7, 41, 156, 177);
    add(L"STATIC", IDC_LANE_NAME, L"", 0, 7, 41, 156, 14);
    add(L"STATIC", IDC_PRODUCT_LABEL, L"Product:", 0, 7, 64, 156, 10);
    add(L"COMBOBOX", IDC_PRODUCT, L"", WS_VSCROLL, 7, 76, 156, 169);
    add(L"STATIC", IDC_PRODUCT_NAME, L"", 0, 7, 76, 156, 14);
    add(L"STATIC", IDC_BATCH_HEAD, L"Batch:", 0, 7, 102, 156, 9);
    add(L"STATIC", IDC_MODE_LABEL, L"Mode", 0, 14, 124, 40, 10);
    add(L"COMBOBOX", IDC_MODE, L"", WS_VSCROLL, 55, 122, 101, 60);
    add(L"STATIC", IDC_TYPE_LABEL, L"Type", 0, 14, 148, 40, 10);
    add(L"COMBOBOX", IDC_TYPE, L"", WS_VSCROLL, 55, 146, 101, 120);
    add(L"STATIC", IDC_BATCH_SIZE_LABEL, L"Size", 0, 14, 172, 80, 10);
    add(L"EDIT", IDC_BATCH_SIZE, L"", 0, 98, 170, 58, 14);
    add(L"STATIC", IDC_BATCH_SIGNAL_LABEL, L"IOB Signal", 0, 14, 192, 80, 10);
    add(L"COMBOBOX", IDC_BATCH_SIGNAL, L"", WS_VSCROLL, 98, 190, 58, 80);
    add(L"STATIC", IDC_BATCH_DWELL_LABEL, L"Dwell", 0, 14, 214, 34, 10);
    add(L"EDIT", IDC_BATCH_DWELL, L"", 0, 49, 212, 32, 14);
    add(L"STATIC", IDC_BATCH_DELAY_LABEL, L"Delay", 0, 88, 214, 34, 10);
    add(L"EDIT", IDC_BATCH_DELAY, L"", 0, 123, 212, 32, 14);
    add(L"BUTTON", IDC_MANUAL_RESET, L"Batch Signal on manual Reset", BS_OWNERDRAW, 14, 236, 142, 10);
    add(L"STATIC", IDC_PARTITION_HEAD, L"Partition:", 0, 7, 260, 156, 9);
    add(L"STATIC", IDC_PARTITION_SIZE_LABEL, L"Size", 0, 14, 282, 80, 10);
    add(L"EDIT", IDC_PARTITION_SIZE, L"", 0, 98, 280, 58, 14);
    add(L"STATIC", IDC_PARTITION_SIGNAL_LABEL, L"IOB Signal", 0, 14, 302, 80, 10);
    add(L"COMBOBOX", IDC_PARTITION_SIGNAL, L"", WS_VSCROLL, 98, 300, 58, 80);
    add(L"STATIC", IDC_DWELL1_LABEL, L"Dwell 1", 0, 14, 324, 34, 10);
    add(L"EDIT", IDC_DWELL1, L"", 0, 49, 322, 32, 14);
    add(L"STATIC", IDC_DELAY1_LABEL, L"Delay 1", 0, 86, 324, 36, 10);
    add(L"EDIT", IDC_DELAY1, L"", 0, 123, 322, 32, 14);
    add(L"STATIC", IDC_DWELL2_LABEL, L"Dwell 2", 0, 14, 344, 34, 10);
    add(L"EDIT", IDC_DWELL2, L"", 0, 49, 342, 32, 14);
    add(L"STATIC", IDC_DELAY2_LABEL, L"Delay 2", 0, 86, 344, 36, 10);
    add(L"EDIT", IDC_DELAY2, L"", 0, 123, 342, 32, 14);
    add(L"STATIC", IDC_DIVERTER_LABEL, L"Diverter Input", 0, 14, 364, 80, 10);
    add(L"COMBOBOX", IDC_DIVERTER, L"", WS_VSCROLL, 98, 362, 58, 100);
    add(L"BUTTON", IDC_PARTITION_ON_BATCH_END, L"Partition Signal on Batch End", BS_OWNERDRAW, 14,
        384, 140, 10);
    add(L"BUTTON", IDC_ACCEPT, L"Accept", BS_OWNERDRAW, 7, 417, 156, 20);
    add(L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 7, 447, 156, 20);
    ui::AppModule().AddDialog(IDD, t);
}

CNorvoCombo& CBatchDefinitionDlg::Combo(UINT id) {
    switch (id) {
    case IDC_LANE: return laneList_;
    case IDC_PRODUCT: return productList_;
    case IDC_MODE: return mode_;
    case IDC_TYPE: return type_;
    case IDC_BATCH_SIGNAL: return batchSignal_;
    case IDC_PARTITION_SIGNAL: return partitionSignal_;
    default: return diverter_;
    }
}

CNorvoEdit& CBatchDefinitionDlg::Edit(UINT id) {
    switch (id) {
    case IDC_BATCH_SIZE: return batchSize_;
    case IDC_BATCH_DWELL: return batchDwell_;
    case IDC_BATCH_DELAY: return batchDelay_;
    case IDC_PARTITION_SIZE: return partitionSize_;
    case IDC_DWELL1: return dwell1_;
    case IDC_DELAY1: return delay1_;
    case IDC_DWELL2: return dwell2_;
    default: return delay2_;
    }
}

BOOL CBatchDefinitionDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    static constexpr UINT kLabelIds[19] = {
            IDC_LANE_LABEL, IDC_PRODUCT_LABEL, IDC_BATCH_HEAD, IDC_MODE_LABEL, IDC_TYPE_LABEL,
            IDC_BATCH_SIZE_LABEL, IDC_BATCH_SIGNAL_LABEL, IDC_BATCH_DWELL_LABEL,
            IDC_BATCH_DELAY_LABEL, IDC_PARTITION_HEAD, IDC_PARTITION_SIZE_LABEL,
            IDC_PARTITION_SIGNAL_LABEL, IDC_DWELL1_LABEL, IDC_DELAY1_LABEL, IDC_DWELL2_LABEL,
            IDC_DELAY2_LABEL, IDC_DIVERTER_LABEL, IDC_LANE_NAME, IDC_PRODUCT_NAME};
    for (size_t i = 0; i < 17; ++i) labels_[i].SubclassDlgItem(kLabelIds[i], this);
    // The field labels are 12 pt; the headings and lane and product labels keep theirs.
    for (size_t i = 3; i < 17; ++i)
        if (i != 9) labels_[i].SetFontSize(16);
    laneName_.SubclassDlgItem(IDC_LANE_NAME, this);
    productName_.SubclassDlgItem(IDC_PRODUCT_NAME, this);
    for (UINT id : {IDC_LANE, IDC_PRODUCT, IDC_MODE, IDC_TYPE, IDC_BATCH_SIGNAL,
                    IDC_PARTITION_SIGNAL, IDC_DIVERTER})
        Combo(id).SubclassDlgItem(id, this);
    for (UINT id : {IDC_BATCH_SIZE, IDC_BATCH_DWELL, IDC_BATCH_DELAY, IDC_PARTITION_SIZE,
                    IDC_DWELL1, IDC_DELAY1, IDC_DWELL2, IDC_DELAY2}) {
        Edit(id).SubclassDlgItem(id, this);
        Edit(id).SetDefaultFont();
        Edit(id).SetInputMode(CNorvoEdit::kWhole);
    }
    manualReset_.SubclassDlgItem(IDC_MANUAL_RESET, this);
    onBatchEnd_.SubclassDlgItem(IDC_PARTITION_ON_BATCH_END, this);
    accept_.SubclassDlgItem(IDC_ACCEPT, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    mode_.AddString(L"Batch");
    mode_.AddString(L"Blend");
    for (CNorvoCombo* list : {&batchSignal_, &partitionSignal_})
        for (const std::wstring& s : BatchListPieces(IDS_SIGNALS, L"None|X27|X31|X34|X36|"))
            list->AddString(s);
    for (const std::wstring& s : BatchListPieces(IDS_DIVERTER, L"Off|X49|X51|X58|X61|X63|X66|X74|"))
        diverter_.AddString(s);
    return 1;
}

void CBatchDefinitionDlg::OnShown() {
    lane_ = 0, view_ = 0;
    FillLaneList();
}

void CBatchDefinitionDlg::FillLaneList() {
    laneList_.ResetContent();
    LaneDocs* docs = GetLaneDocs();
    {
        CoreRecordLock hold;
        const int lanes = docs ? docs->GetLaneCount() : 0;
        const bool one = lanes == 1;
        laneList_.ShowWindow(SW_HIDE);
        laneName_.ShowWindow(SW_HIDE);
        ShowWindowByAccess(one ? static_cast<CWnd*>(&laneName_) : &laneList_, SW_SHOW);
        for (int i = 0; i < lanes; ++i) {
            const LaneInfo* lane = docs->GetLaneConfig(i);
            const std::wstring name = lane ? lane->GetName() : std::wstring();
            laneList_.AddString(name);
            if (one) laneName_.SetWindowText(name);
        }
    }
    laneList_.SetCurSel(0);
    lane_ = 0;
    FillProductList();
}

void CBatchDefinitionDlg::FillProductList() {
    productList_.ResetContent();
    loadedValid_ = false;
    if (lane_ < 0) {
        productList_.ShowWindow(SW_HIDE);
        productName_.SetWindowText(L"");
        ShowWindowByAccess(&productName_, SW_SHOW);
        return;
    }
    LaneDocs* docs = GetLaneDocs();
    {
        CoreRecordLock hold;
        const LaneInfo* lane = docs ? docs->GetLaneConfig(lane_) : nullptr;
        if (!lane || lane->GetCurrentSetup() < 0) return;
        const int setup = lane->GetCurrentSetup();
        const int views = docs->GetViewCount(lane_, setup);
        productList_.ShowWindow(SW_HIDE);
        productName_.ShowWindow(SW_HIDE);
        ShowWindowByAccess(views == 1 ? static_cast<CWnd*>(&productName_) : &productList_,
                           SW_SHOW);
        for (int v = 0; v < views; ++v) {
            const ProductInfo* product = docs->GetViewConfig(lane_, setup, v);
            const std::wstring name = product ? product->GetName() : std::wstring();
            productList_.AddString(name);
            if (views == 1) productName_.SetWindowText(name);
        }
    }
    productList_.SetCurSel(0);
    view_ = 0;
    LoadProductSettings();
}

void CBatchDefinitionDlg::LoadProductSettings() {
    {
        CoreRecordLock hold;
        const ProductInfo* product = BatchProduct(lane_, view_);
        if (!product) return;
        loaded_ = ReadBatchSettings(*product);
        loadedValid_ = true;
    }
    BuildTypeList();
    type_.SetCurSel(FindTypeIndex(loaded_.batchValueKey));
    if (loaded_.batchMode >= 1 && loaded_.batchMode <= 3) mode_.SetCurSel(loaded_.batchMode - 1);
    OnSelchangeMode();
    batchSize_.SetWindowText(plat::FormatWString(L"%g", loaded_.batchSize));
    batchSignal_.SetCurSel(loaded_.batchOutput);
    batchDwell_.SetInt(loaded_.batchDwell);
    batchDelay_.SetInt(loaded_.batchDelay);
    manualReset_.SetCheck(loaded_.signalOnManualReset ? 1 : 0, true);
    partitionSize_.SetWindowText(plat::FormatWString(L"%g", loaded_.partitionSize));
    partitionSignal_.SetCurSel(loaded_.partitionOutput);
    dwell1_.SetInt(loaded_.dwell1);
    delay1_.SetInt(loaded_.delay1);
    dwell2_.SetInt(loaded_.dwell2);
    delay2_.SetInt(loaded_.delay2);
    diverter_.SetCurSel(loaded_.diverterInput);
    onBatchEnd_.SetCheck(loaded_.partitionOnBatchEnd ? 1 : 0, true);
}

void CBatchDefinitionDlg::BuildTypeList() {
    type_.ResetContent();
    typeKeys_.clear();
    std::vector<std::wstring> names;
    {
        CoreRecordLock hold;
        const ProductInfo* product = BatchProduct(lane_, view_);
        if (!product) return;
        std::set<PhysicalValueDescription*> values;
        if (CoreRecords* core = GetCoreRecords())
            for (int i = 0; i < product->GetOperatorCount(); ++i)
                if (Operator* op = core->GetLaneOperator(lane_, i, view_))
                    op->CollectValueDescriptions(values);
        names = BatchListPieces(IDS_TYPES, L"Inactive|Throughput|Passes|Rejects|");
        typeKeys_ = {-4, -3, -2, -1};
        for (PhysicalValueDescription* d : values) {
            names.push_back(d->Name);
            typeKeys_.push_back(d->GetUniqueID());
        }
    }
    for (const std::wstring& n : names) type_.AddString(n);
}

int CBatchDefinitionDlg::FindTypeIndex(int key) const {
    for (size_t i = 0; i < typeKeys_.size(); ++i)
        if (typeKeys_[i] == key) return int(i);
    return -1;
}

BatchSettings CBatchDefinitionDlg::CollectSettings() {
    BatchSettings s{};
    s.batchSize = 0;
    const int type = type_.GetCurSel();
    s.batchValueKey = type >= 0 && size_t(type) < typeKeys_.size() ? typeKeys_[size_t(type)] : -5;
    const int mode = mode_.GetCurSel();
    // A stored mode the list does not offer (the customer batch) stays as it was.
    s.batchMode = mode >= 0 && mode <= 2 ? mode + 1 : loaded_.batchMode;
    double d = 0;
    s.batchSize = batchSize_.GetDouble(d) ? d : 0.0;
    d = 0;
    s.partitionSize = partitionSize_.GetDouble(d) ? d : 0.0;
    const auto whole = [](CNorvoEdit& e) {
        int v = 0;
        return e.GetInt(v) ? v : 0;
    };
    s.batchDwell = whole(batchDwell_);
    s.batchDelay = whole(batchDelay_);
    s.dwell1 = whole(dwell1_);
    s.delay1 = whole(delay1_);
    s.dwell2 = whole(dwell2_);
    s.delay2 = whole(delay2_);
    s.batchOutput = batchSignal_.GetCurSel();
    s.partitionOutput = partitionSignal_.GetCurSel();
    s.diverterInput = diverter_.GetCurSel();
    // A stored number outside a list stays as it was.
    if (s.batchOutput < 0) s.batchOutput = loaded_.batchOutput;
    if (s.partitionOutput < 0) s.partitionOutput = loaded_.partitionOutput;
    if (s.diverterInput < 0) s.diverterInput = loaded_.diverterInput;
    s.signalOnManualReset = manualReset_.GetCheck() ? 1 : 0;
    s.partitionOnBatchEnd = onBatchEnd_.GetCheck() ? 1 : 0;
    return s;
}

void CBatchDefinitionDlg::SaveSettings(bool ask) {
    if (!loadedValid_) return;
    BatchSettings s = CollectSettings();
    if (s.batchValueKey == -5) s.batchValueKey = -4;
    if (SameBatchSettings(s, loaded_)) return;
    if (ask) {
        std::wstring question = ui::LoadStringRes(IDS_SAVE_QUESTION);
        if (question.empty()) question = L"Do you want to save the settings for the current product?";
        if (CNorvoMsgBox::Show(GetCaption().GetWindowText(), question, 4, this) != IDYES) return;
    }
    bool written = false;
    {
        CoreRecordLock hold;
        int setup = -1;
        const ProductInfo* product = BatchProduct(lane_, view_, &setup);
        if (!product) return;
        if (lane_ == 0 && setup == 0 && view_ == 0)
            if (PanelShell* shell = GetPanelShell()) {
                CoreRecords* core = GetCoreRecords();
                shell->ShowBatchPanel(s.batchMode == 3 && core && core->HasBatchProcessor(0));
            }
        written = WriteBatchSettings(*product, s);
    }
    if (!written)
        CNorvoMsgBox::Show(GetCaption().GetWindowText(), L"Saving the batch settings failed.", 0,
                           this);
}

void CBatchDefinitionDlg::EnableBatchControls(bool enable) {
    for (CWnd* c : std::initializer_list<CWnd*>{
                 &type_, &batchSize_, &batchSignal_, &batchDwell_, &batchDelay_, &manualReset_,
                 &partitionSize_, &partitionSignal_, &dwell1_, &delay1_, &dwell2_, &delay2_,
                 &diverter_, &onBatchEnd_})
        EnableWindowByAccess(c, enable);
}

void CBatchDefinitionDlg::OnSelchangeMode() { EnableBatchControls(mode_.GetCurSel() != 2); }

void CBatchDefinitionDlg::Leave(bool ask) {
    SaveSettings(ask);
    HideDialog();
    if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) menu->ShowDialog();
}

void CBatchDefinitionDlg::OnCancel() { Leave(true); }

LRESULT CBatchDefinitionDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW) {
        if (wParam) {
            lock_.Enter();
            OnShown();
        } else {
            lock_.Leave();
        }
        return CNorvoDlg::WindowProc(message, wParam, lParam);
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        switch (id) {
        case IDC_ACCEPT: Leave(false); return 0;
        case IDC_CANCEL: Leave(true); return 0;
        case IDC_LANE:
            if (code != CBN_SELCHANGE) break;
            SaveSettings(true);
            lane_ = laneList_.GetCurSel();
            FillProductList();
            return 0;
        case IDC_PRODUCT:
            if (code != CBN_SELCHANGE) break;
            SaveSettings(true);
            view_ = productList_.GetCurSel();
            LoadProductSettings();
            return 0;
        case IDC_MODE:
            if (code != CBN_SELCHANGE) break;
            OnSelchangeMode();
            return 0;
        case IDC_MANUAL_RESET:
        case IDC_PARTITION_ON_BATCH_END: {
            CNorvoCheckbox& box = Check(id);
            box.SetCheck(box.GetCheck() ? 0 : 1, true);
            return 0;
        }
        default: break;
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
