/*
 * Runs property sheets and the file, colour and font dialogs as modal loops over Qt widgets. A
 * dialog's DoModal creates the window, which for the toolkit dialogs holds the widget made in
 * CreateImpl, then waits in RunModalLoop until EndModalLoop delivers IDOK or IDCANCEL. Qt signals
 * and direct callers meet in the same Accept methods, which store the answer before they end the
 * loop, so the getters can be read afterwards. A property sheet instead routes its buttons through
 * WM_COMMAND, where its pages may refuse to be left or applied. Pages belong to the caller and get
 * their windows on first activation.
 */
#include "platform/ui/CommonDialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QFontDialog>
#include <QGridLayout>
#include <QTabBar>
#include <algorithm>
#include <cmath>

#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"

// --- property sheets ------------------------------------------------------------------------------

BOOL CPropertyPage::CreatePage(CWnd* host, const CRect& at) {
    // A page keeps its window once it is built, so going back to it shows the same controls with
    // their contents.
    if (GetSafeHwnd()) return 1;
    const ui::DialogTemplate* t = ui::FindDialogTemplate(m_nIDHelp);
    if (!t) return 0;
    // Built as a child of the sheet at the page rectangle.
    if (!BuildFromTemplate(m_nIDHelp, host, true)) return 0;
    MoveWindow(at);
    return 1;
}

CPropertySheet::~CPropertySheet() { DestroyWindow(); }

// The sheet stores a plain pointer and does not delete the page, so the page must outlive the
// sheet's use of it. The back pointer lets SetModified reach the Apply button.
void CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page) return;
    page->sheet_ = this;
    pages_.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    // The sign is tested before the cast, so -1 gives null. That is how GetActivePage answers
    // while no page is active.
    return index >= 0 && size_t(index) < pages_.size() ? pages_[size_t(index)] : nullptr;
}
CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(active_); }

// Returns 0 and leaves active_ alone when the index is out of range, the current page refuses to
// go or the new page can't be built. Choosing the page that is already active succeeds without
// calling its hooks.
BOOL CPropertySheet::SetActivePage(int index) {
    CPropertyPage* next = GetPage(index);
    if (!next) return 0;
    if (CPropertyPage* cur = GetActivePage()) {
        if (cur == next) return 1;
        // The page is asked before anything is hidden, so a refusal leaves the sheet as it was.
        if (!cur->OnKillActive()) return 0;
        cur->ShowWindow(SW_HIDE);
    }
    if (!next->CreatePage(this, pageRect_)) return 0;
    active_ = index;
    next->ShowWindow(SW_SHOW);
    next->OnSetActive();
    if (auto* tabs = ui::WidgetOf(this)->findChild<QTabBar*>()) {
        // Moving the tab from here would emit currentChanged, whose handler calls SetActivePage
        // again.
        QSignalBlocker block(tabs);
        tabs->setCurrentIndex(index);
    }
    return 1;
}

// Sends what a click on the button sends: with the id alone in wParam the high word is 0, which is
// BN_CLICKED.
void CPropertySheet::PressButton(UINT id) { SendMessage(WM_COMMAND, id, 0); }

void CPropertyPage::SetModified(BOOL modified) {
    modified_ = modified != 0;
    if (sheet_) sheet_->UpdateApplyButton();
}

void CPropertySheet::UpdateApplyButton() {
    // Apply stays enabled while at least one page is modified, so clearing one page's flag isn't
    // enough if another still has changes.
    bool any = false;
    for (CPropertyPage* p : pages_) any = any || p->IsModified();
    for (const auto& c : controls_)
        if (c->GetDlgCtrlID() == ID_APPLY_NOW) c->EnableWindow(any ? 1 : 0);
}

void CPropertySheet::SetPageTitle(int index, const std::wstring& title) {
    CPropertyPage* page = GetPage(index);
    if (!page) return;
    // Stored even without a window: DoModal reads the caption when it adds the tabs. A sheet on
    // screen gets its tab changed as well.
    page->caption_ = title;
    if (QWidget* w = GetSafeHwnd() ? ui::WidgetOf(this) : nullptr)
        if (auto* tabs = w->findChild<QTabBar*>()) tabs->setTabText(index, QString::fromStdWString(title));
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const UINT id = LOWORD(wParam);
        if (id == IDOK || id == ID_APPLY_NOW) {
            CPropertyPage* cur = GetActivePage();
            // The active page can veto OK and Apply just as it can veto a change of tab.
            if (cur && !cur->OnKillActive()) return 0;
            // Pages that were never shown have no window and are skipped. The first refusal stops
            // the loop and keeps the sheet open, with the pages before it already applied.
            for (CPropertyPage* p : pages_)
                if (p->GetSafeHwnd() && !p->OnApply()) return 0;
            // Reached once the created pages have applied. Each call also refreshes the Apply
            // button, which ends up disabled.
            for (CPropertyPage* p : pages_) p->SetModified(0);
            // Apply runs the same steps as OK but leaves the modal loop running.
            if (id == IDOK) EndModalLoop(IDOK);
            return 0;
        }
        if (id == IDCANCEL) {
            for (CPropertyPage* p : pages_)
                if (p->GetSafeHwnd()) p->OnCancel();
            EndModalLoop(IDCANCEL);
            return 0;
        }
    }
    if (message == WM_CLOSE) {
        // Closing the window and pressing Escape take the Cancel route, so the pages get their
        // OnCancel there too.
        PressButton(IDCANCEL);
        return 0;
    }
    if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
        PressButton(IDCANCEL);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

intptr_t CPropertySheet::DoModal() {
    // The start index below is limited to size() - 1, which needs at least one page.
    if (pages_.empty()) return -1;
    // The page area fits the largest page.
    CRect page(0, 0, 0, 0);
    for (CPropertyPage* p : pages_)
        if (const ui::DialogTemplate* t = ui::FindDialogTemplate(p->m_nIDHelp)) {
            page.right = std::max<int>(page.right, t->cx);
            page.bottom = std::max<int>(page.bottom, t->cy);
        }
    // Template sizes are in dialog units. They are converted before the margins, tabs and buttons
    // are added, because those are pixels.
    CDialog::MapDialogRect(&page);
    const int tabs = 28, buttons = 36;
    // Tabs above the pages, or below them (between the pages and the buttons).
    const int pageTop = tabsBelow_ ? 6 : tabs + 6;
    // For a page of 300 by 200 pixels with tabs above, pageTop is 34, the page is (6, 34, 306,
    // 234) and the sheet is 312 by 276. With tabs below, the page starts at 6 and the sheet is 280
    // high.
    pageRect_ = CRect(6, pageTop, 6 + page.Width(), pageTop + page.Height());
    const CRect r(0, 0, pageRect_.right + 6,
                  pageRect_.bottom + (tabsBelow_ ? tabs + 4 : 0) + buttons + 6);
    if (!CreateEx(0, caption_, WS_POPUP | WS_CAPTION, r, parent_ ? parent_ : AfxGetMainWnd(), 0))
        return -1;
    auto* tabBar = new QTabBar(ui::WidgetOf(this));
    tabRect_ = tabsBelow_ ? CRect(6, pageRect_.bottom + 4, r.right - 6, pageRect_.bottom + 4 + tabs)
                          : CRect(6, 4, r.right - 6, 4 + tabs);
    if (tabsBelow_) tabBar->setShape(QTabBar::RoundedSouth);
    tabBar->setGeometry(tabRect_.left, tabRect_.top, tabRect_.Width(), tabRect_.Height());
    for (CPropertyPage* p : pages_) {
        // A caption given to the page wins over the one in its template.
        std::wstring caption = p->Caption();
        if (caption.empty())
            if (const ui::DialogTemplate* t = ui::FindDialogTemplate(p->m_nIDHelp))
                caption = t->caption;
        tabBar->addTab(QString::fromStdWString(caption));
    }
    // Connected after the tabs are added, because QTabBar makes its first tab current and emits
    // this signal, which would activate a page too early. When a page refuses, the tab goes back
    // to active_ with signals blocked.
    QObject::connect(tabBar, &QTabBar::currentChanged, [this, tabBar](int i) {
        if (!SetActivePage(i)) {
            QSignalBlocker block(tabBar);
            tabBar->setCurrentIndex(active_);
        }
    });
    const struct {
        UINT id;
        const wchar_t* text;
    } buttonsDef[] = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}, {ID_APPLY_NOW, L"&Apply"}};
    // Three buttons of 78 pixels at steps of 84 leave gaps of 6, and the last one ends 6 pixels
    // from the right edge.
    int x = r.right - 3 * 84;
    for (const auto& b : buttonsDef) {
        auto c = std::make_unique<CControl>(L"BUTTON");
        c->CreateEx(0, L"", WS_CHILD | WS_VISIBLE | (b.id == IDOK ? BS_DEFPUSHBUTTON : 0),
                    CRect(x, r.bottom - buttons, x + 78, r.bottom - 10), this, b.id);
        c->SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(b.text));
        controls_.push_back(std::move(c));
        x += 84;
    }
    // Needs controls_ filled. It disables Apply unless a page was marked modified before the sheet
    // opened.
    UpdateApplyButton();
    // A start page past the end becomes the last one: 7 with three pages gives 2.
    SetActivePage(int(std::min<size_t>(start_, pages_.size() - 1)));
    ShowWindow(SW_SHOW);
    const int result = RunModalLoop();
    // Only the windows go; the page objects and what they hold stay with the caller.
    for (CPropertyPage* p : pages_) p->DestroyWindow();
    // Without this reset a second DoModal starting on the same page would find it already active
    // and return before building its window.
    active_ = -1;
    DestroyWindow();
    controls_.clear();
    return result;
}

// --- file dialogs -----------------------------------------------------------------------------------

std::vector<std::wstring> CFileDialog::NameFilters(const std::wstring& filter) {
    // Splits at the bars and pairs labels with patterns. "Text (*.txt)|*.txt|All files
    // (*.*)|*.*||" gives five parts, the last one empty, and yields "Text (*.txt)" and "All files
    // (*.*)". A label without a pattern after it is dropped.
    std::vector<std::wstring> parts;
    std::wstring cur;
    for (wchar_t ch : filter) {
        if (ch == L'|') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    std::vector<std::wstring> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // An empty label marks the end of the list, as the double bar does.
        if (parts[i].empty()) break;
        // Qt separates patterns by spaces, so "*.jpg;*.png" becomes "*.jpg *.png".
        std::wstring patterns = parts[i + 1];
        for (auto& ch : patterns)
            if (ch == L';') ch = L' ';
        std::wstring label = parts[i];
        // Qt reads the patterns from the parentheses, so the label's own are cut off and rebuilt
        // from the real pattern.
        const size_t open = label.find(L'(');
        if (open != std::wstring::npos) label = label.substr(0, open);
        while (!label.empty() && label.back() == L' ') label.pop_back();
        out.push_back(label + L" (" + patterns + L")");
    }
    return out;
}

CFileDialog::CFileDialog(BOOL open, const std::wstring& defaultExt, const std::wstring& fileName,
                         DWORD flags, const std::wstring& filter, CWnd* parent)
    : open_(open), defaultExt_(defaultExt), fileName_(fileName), filter_(filter), flags_(flags),
      parent_(parent) {}

CFileDialog::~CFileDialog() {
    // The child goes first, because its widget was moved into the file dialog and Qt deletes child
    // widgets with their parent.
    child_.reset();
    DestroyWindow();
}

void CFileDialog::CreateImpl(CWnd*) {
    auto* d = new QFileDialog(nullptr);
    // DoModal extends the grid layout of Qt's own dialog and FocusFileNameBox looks up its line
    // edit; a native dialog offers neither.
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    d->setFileMode(open_ && (flags_ & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                         : QFileDialog::AnyFile);
    if (!(flags_ & OFN_OVERWRITEPROMPT)) d->setOption(QFileDialog::DontConfirmOverwrite);
    // Comes after the general modes because it replaces them: a folder is picked in open mode even
    // if open_ is false.
    if (folderPicker_) {
        d->setAcceptMode(QFileDialog::AcceptOpen);
        d->setFileMode(QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly);
    }
    QStringList filters;
    for (const auto& f : NameFilters(filter_)) filters << QString::fromStdWString(f);
    if (!filters.isEmpty()) d->setNameFilters(filters);
    if (!defaultExt_.empty()) d->setDefaultSuffix(QString::fromStdWString(defaultExt_));
    if (!folder_.empty()) d->setDirectory(QString::fromStdWString(folder_));
    // Set after the folder, so a file name that carries a full path can still move the dialog to
    // its own folder.
    if (!fileName_.empty()) d->selectFile(QString::fromStdWString(fileName_));
    d->setProperty("tessaroWnd", QVariant::fromValue<void*>(this));
    QObject::connect(d, &QFileDialog::fileSelected,
                     [this](const QString& f) { Accept(f.toStdWString()); });
    QObject::connect(d, &QFileDialog::rejected, [this] { EndModalLoop(IDCANCEL); });
    QObject::connect(d, &QFileDialog::currentChanged,
                     [this](const QString& f) { OnFileNameChange(f.toStdWString()); });
    impl_->widget = d;
}

intptr_t CFileDialog::DoModal() {
    if (!CreateEx(0, !title_.empty() ? title_ : open_ ? L"Open" : L"Save As", WS_POPUP | WS_CAPTION, CRect(0, 0, 640, 420),
                  parent_ ? parent_ : AfxGetMainWnd(), 0))
        return -1;
    auto* d = static_cast<QFileDialog*>(ui::WidgetOf(this));
    if (childTemplate_) {
        // The child template sits below the file list, as the platform places it.
        struct Child : CDialog {
            using CDialog::BuildFromTemplate;
        };
        auto child = std::make_unique<Child>();
        // If the template can't be built, child_ stays null and the dialog opens without the extra
        // controls.
        if (child->BuildFromTemplate(childTemplate_, this, true)) {
            child_ = std::move(child);
            child_->ShowWindow(SW_SHOW);
            if (auto* grid = qobject_cast<QGridLayout*>(d->layout())) {
                QWidget* w = ui::WidgetOf(child_.get());
                // Becomes a plain child widget that the layout can place. Changing the parent and
                // the flags hides a widget, hence the show() below.
                w->setParent(d);
                w->setWindowFlags(Qt::Widget);
                CRect cr;
                child_->GetClientRect(&cr);
                w->setMinimumSize(cr.Width(), cr.Height());
                // Takes a new row under the existing ones, across the full width.
                grid->addWidget(w, grid->rowCount(), 0, 1, grid->columnCount());
                w->show();
            }
        }
    }
    // Runs before the dialog is placed and shown, with the child's controls already reachable
    // through GetChildDialog.
    OnInitDone();
    // Over the window it belongs to and in front of it, as the platform's own file dialog opens;
    // left at the screen's corner it could open behind that window.
    if (CWnd* owner = parent_ ? parent_ : AfxGetMainWnd(); owner && ui::WidgetOf(owner))
        CenterWindow(owner->GetTopLevelParent());
    // Centring a large dialog over a window near the screen's edge can give negative coordinates.
    // A left of -40 with a top of 25 is moved to (0, 25).
    CRect place;
    GetWindowRect(&place);
    if (place.left < 0 || place.top < 0) d->move(std::max(0, int(place.left)), std::max(0, int(place.top)));
    d->show();
    d->raise();
    d->activateWindow();
    const int result = RunModalLoop();
    // The index counts from 1, as on the platform: the second filter is at 1 in the list and gives
    // 2. With no filter selected the old value stays.
    if (d->selectedNameFilter().size()) {
        const QStringList all = d->nameFilters();
        filterIndex_ = int(all.indexOf(d->selectedNameFilter())) + 1;
    }
    // Hidden but not destroyed, so the child template's controls can still be read after DoModal;
    // the destructor removes them.
    d->hide();
    return result;
}

void CFileDialog::Accept(const std::wstring& path) {
    // The new path is in place while OnFileNameOK runs, so an override can use GetPathName and the
    // other getters. If it returns nonzero the old path comes back and the loop goes on. With the
    // default extension "txt", "notes" becomes "notes.txt".
    const std::wstring before = path_;
    path_ = path;
    if (!defaultExt_.empty() && GetFileExt().empty()) path_ += L"." + defaultExt_;
    if (OnFileNameOK()) {
        path_ = before;
        return;
    }
    EndModalLoop(IDOK);
}

void CFileDialog::FocusFileNameBox() {
    // The box is found by the object name Qt gives it. Nothing happens while there is no file
    // dialog widget.
    auto* d = qobject_cast<QFileDialog*>(ui::WidgetOf(this));
    if (QLineEdit* box = d ? d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr)
        box->setFocus();
}

std::wstring CFileDialog::GetFileName() const {
    // Accepts both separators, since Qt reports paths with forward slashes.
    const size_t slash = path_.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path_ : path_.substr(slash + 1);
}
std::wstring CFileDialog::GetFileExt() const {
    // Searches the name alone, so a dot in a folder doesn't count: "/v1.2/readme" has no
    // extension.
    const std::wstring name = GetFileName();
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? L"" : name.substr(dot + 1);
}
std::wstring CFileDialog::GetFolderPath() const {
    const size_t slash = path_.find_last_of(L"/\\");
    return slash == std::wstring::npos ? L"" : path_.substr(0, slash);
}

// --- colour and font ------------------------------------------------------------------------------

void CColorDialog::CreateImpl(CWnd*) {
    auto* d = new QColorDialog(QColor(GetRValue(color_), GetGValue(color_), GetBValue(color_)));
    d->setOption(QColorDialog::DontUseNativeDialog);
    d->setProperty("tessaroWnd", QVariant::fromValue<void*>(this));
    // Fires when a colour is confirmed, not while the user is trying colours.
    QObject::connect(d, &QColorDialog::colorSelected,
                     [this](const QColor& c) { Accept(RGB(c.red(), c.green(), c.blue())); });
    QObject::connect(d, &QColorDialog::rejected, [this] { EndModalLoop(IDCANCEL); });
    impl_->widget = d;
}

namespace {
// Shows a toolkit dialog made by the window's CreateImpl as a modal loop.
intptr_t RunToolkitDialog(CWnd* wnd, const wchar_t* title, const CRect& rect, CWnd* parent) {
    if (!wnd->CreateEx(0, title, WS_POPUP | WS_CAPTION, rect, parent, 0)) return -1;
    ui::WidgetOf(wnd)->show();
    const int r = wnd->RunModalLoop();
    // The widget can go at once because Accept has already copied the answer into the dialog
    // object.
    wnd->DestroyWindow();
    return r;
}
}  // namespace

intptr_t CColorDialog::DoModal() {
    return RunToolkitDialog(this, L"Color", CRect(0, 0, 520, 420), parent_);
}

void CColorDialog::Accept(COLORREF c) {
    color_ = c;
    EndModalLoop(IDOK);
}

CFontDialog::CFontDialog(const LOGFONTW* initial, DWORD, CWnd* parent) : parent_(parent) {
    // The default height of -13 is about 10 points at 96 dpi.
    if (initial)
        font_ = *initial;
    else
        font_.lfHeight = -13, font_.lfWeight = FW_NORMAL, font_.lfFaceName = L"Arial";
}

void CFontDialog::CreateImpl(CWnd*) {
    CFont f;
    f.CreateFontIndirect(font_);
    auto* d = new QFontDialog(ui::FontOf(f));
    d->setOption(QFontDialog::DontUseNativeDialog);
    d->setProperty("tessaroWnd", QVariant::fromValue<void*>(this));
    QObject::connect(d, &QFontDialog::fontSelected, [this](const QFont& q) {
        // Starts from the current font, so the fields a QFont doesn't supply keep their values.
        LOGFONTW lf = font_;
        lf.lfFaceName = q.family().toStdWString();
        // A negative height is the character height in pixels. Qt gives a pixel size of -1 for a
        // font set in points, which is then converted at 96 dpi: 12 points give -16.
        lf.lfHeight =
                q.pixelSize() > 0 ? -q.pixelSize() : -int(std::lround(q.pointSizeF() * 96 / 72));
        lf.lfWeight = q.weight();
        lf.lfItalic = q.italic();
        lf.lfUnderline = q.underline();
        Accept(lf);
    });
    QObject::connect(d, &QFontDialog::rejected, [this] { EndModalLoop(IDCANCEL); });
    impl_->widget = d;
}

intptr_t CFontDialog::DoModal() {
    return RunToolkitDialog(this, L"Font", CRect(0, 0, 480, 400), parent_);
}

void CFontDialog::Accept(const LOGFONTW& lf) {
    font_ = lf;
    EndModalLoop(IDOK);
}

int CFontDialog::GetSize() const {
    // The reverse conversion in tenths of a point: a height of -16 gives 16 * 720 / 96 = 120,
    // which is 12 points.
    return int(std::lround(std::abs(font_.lfHeight) * 72.0 * 10 / 96));
}
