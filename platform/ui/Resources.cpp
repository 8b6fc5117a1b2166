/*
 * Stores resources by number in modules and answers lookups from the language module first, then
 * from the program's own. Both hang on one shared chain, whose mutex guards the language pointer
 * and the list of logged misses but not the modules' contents. A lookup holds its own shared
 * pointer to the language module, so replacing the module meanwhile does not free it under the
 * lookup. Toolbars, icons, cursors and the pointer's shape are built on these lookups. Cursors
 * drawn by the program have their own map and lock and go before those of the modules.
 */
#include "platform/ui/Resources.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QImageReader>
#include <QPixmap>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include "platform/ui/Internal.h"

namespace ui {

// Map entries do not move, so the pointers the Find methods return survive further additions,
// until their own entry is removed; adding the same number again changes what they point to.
struct ResourceModule::Data {
    std::map<UINT, std::wstring> strings;
    // The key includes the type, so a bitmap and an icon may share a number.
    std::map<std::pair<int, UINT>, std::vector<uint8_t>> bytes;
    std::map<UINT, DialogTemplate> dialogs;
    std::map<std::pair<std::wstring, UINT>, std::vector<uint8_t>> named;
};

ResourceModule::ResourceModule(std::string name)
    : name_(std::move(name)), data_(std::make_shared<Data>()) {}

void ResourceModule::AddString(UINT id, std::wstring text) { data_->strings[id] = std::move(text); }
void ResourceModule::AddBytes(int type, UINT id, std::vector<uint8_t> b) {
    data_->bytes[{type, id}] = std::move(b);
}
void ResourceModule::RemoveBytes(int type, UINT id) { data_->bytes.erase({type, id}); }
void ResourceModule::AddBytes(const std::wstring& type, UINT id, std::vector<uint8_t> b) {
    data_->named[{type, id}] = std::move(b);
}
const std::vector<uint8_t>* ResourceModule::FindBytes(const std::wstring& type, UINT id) const {
    auto it = data_->named.find({type, id});
    return it == data_->named.end() ? nullptr : &it->second;
}
void ResourceModule::AddDialog(UINT id, DialogTemplate t) { data_->dialogs[id] = std::move(t); }
void ResourceModule::RemoveDialog(UINT id) { data_->dialogs.erase(id); }
const std::wstring* ResourceModule::FindString(UINT id) const {
    auto it = data_->strings.find(id);
    return it == data_->strings.end() ? nullptr : &it->second;
}
const std::vector<uint8_t>* ResourceModule::FindBytes(int type, UINT id) const {
    auto it = data_->bytes.find({type, id});
    return it == data_->bytes.end() ? nullptr : &it->second;
}
const DialogTemplate* ResourceModule::FindDialog(UINT id) const {
    auto it = data_->dialogs.find(id);
    return it == data_->dialogs.end() ? nullptr : &it->second;
}

namespace {
// The mutex covers `language` and `logged`; `app` is reached without it.
struct Chain {
    std::mutex m;
    ResourceModule app{"app"};
    std::shared_ptr<ResourceModule> language;
    std::set<std::pair<int, UINT>> logged;
};
Chain& Ch() {
    // Allocated once and not freed, so it can still be used while static objects are destroyed at
    // exit.
    static Chain* c = new Chain;
    return *c;
}
void LogMissing(int kind, UINT id) {
    auto& c = Ch();
    {
        // The inner block releases the mutex before Log is called. The insert fails for a pair
        // already seen, so each miss is logged once.
        std::lock_guard<std::mutex> lock(c.m);
        if (!c.logged.insert({kind, id}).second) return;
    }
    static const char* names[] = {"string", "cursor", "bitmap", "icon", "dialog"};
    char line[96];
    std::snprintf(line, sizeof line, "Resource not found: %s %u",
                  kind >= 0 && kind < 5 ? names[kind] : "data", id);
    Log(line);
}
}  // namespace

// Handed out without the lock, so filling it must not overlap with lookups on other threads.
ResourceModule& AppModule() { return Ch().app; }

namespace {
// Takes the mutex, which is not recursive, so it must not be called with the lock held.
std::shared_ptr<ResourceModule> Language() {
    auto& c = Ch();
    std::lock_guard<std::mutex> lock(c.m);
    return c.language;
}
}  // namespace

// Null is allowed and leaves only the program's own module in use.
void SetLanguageModule(std::shared_ptr<ResourceModule> module) {
    std::lock_guard<std::mutex> lock(Ch().m);
    Ch().language = std::move(module);
}

std::shared_ptr<ResourceModule> GetLanguageModule() { return Language(); }

std::wstring LoadStringRes(UINT id) {
    auto& c = Ch();
    const std::shared_ptr<ResourceModule> lang = Language();
    // The choice is made string by string, so a partial translation is filled up from the
    // program's own texts. A number found in neither gives an empty string.
    if (lang)
        if (auto* s = lang->FindString(id)) return *s;
    if (auto* s = c.app.FindString(id)) return *s;
    LogMissing(0, id);
    return {};
}

bool FindResourceBytes(int type, UINT id, std::vector<uint8_t>& out) {
    auto& c = Ch();
    const std::shared_ptr<ResourceModule> lang = Language();
    const std::vector<uint8_t>* b = lang ? lang->FindBytes(type, id) : nullptr;
    if (!b) b = c.app.FindBytes(type, id);
    if (!b) {
        // The numbers index the names in LogMissing; 5 lies past them and is logged as data,
        // toolbars included.
        LogMissing(type == RT_BITMAP_RES   ? 2
                   : type == RT_ICON_RES   ? 3
                   : type == RT_CURSOR_RES ? 1
                                           : 5,
                   id);
        return false;
    }
    out = *b;
    return true;
}

bool FindResourceBytes(const std::wstring& type, UINT id, std::vector<uint8_t>& out) {
    auto& c = Ch();
    const std::shared_ptr<ResourceModule> lang = Language();
    const std::vector<uint8_t>* b = lang ? lang->FindBytes(type, id) : nullptr;
    if (!b) b = c.app.FindBytes(type, id);
    // Unlike the overload by number, this one does not log a miss and treats an empty entry as not
    // found.
    if (!b || b->empty()) return false;
    out = *b;
    return true;
}

// The pointer leads into the module, and the shared pointer held here ends with the call. Do not
// keep the result across a change of the language module.
const DialogTemplate* FindDialogTemplate(UINT id) {
    auto& c = Ch();
    const std::shared_ptr<ResourceModule> lang = Language();
    const DialogTemplate* t = lang ? lang->FindDialog(id) : nullptr;
    if (!t) t = c.app.FindDialog(id);
    if (!t) LogMissing(4, id);
    return t;
}

bool FindToolBarTemplate(UINT id, ToolBarTemplate& out) {
    std::vector<uint8_t> b;
    if (!FindResourceBytes(RT_TOOLBAR_RES, id, b)) return false;
    // Kept by the reader as 16-bit version, width, height, count, ids.
    auto word = [&b](size_t i) { return UINT(b[2 * i] | b[2 * i + 1] << 8); };
    // The length test must come first, because word(3) reads bytes 6 and 7. A count of 3 requires
    // exactly 14 bytes.
    if (b.size() < 8 || b.size() != 8 + 2 * size_t(word(3))) return false;
    out.buttonWidth = int(word(1)), out.buttonHeight = int(word(2));
    out.ids.clear();
    for (size_t i = 0; i < word(3); ++i) out.ids.push_back(word(4 + i));
    return true;
}

namespace {

// The picture of an ICO or CUR file nearest to the size, with the first entry's hot spot.
bool ReadIconFile(const std::vector<uint8_t>& file, const char* format, int size, IconPicture& out,
                  POINT* hotSpot) {
    QByteArray bytes(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    QImage best;
    // Tries at least one read even when the reader reports no count. An unreadable picture is
    // skipped, a failed jump ends the search.
    for (int i = 0, n = std::max(1, reader.imageCount()); i < n; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        const QImage image = reader.read();
        if (image.isNull()) continue;
        // Compares widths only, and a tie keeps the earlier picture: for size 32, widths 16, 24
        // and 48 give 24.
        if (best.isNull() || std::abs(image.width() - size) < std::abs(best.width() - size))
            best = image;
    }
    if (best.isNull()) return false;
    best = best.convertToFormat(QImage::Format_ARGB32);
    out.width = best.width(), out.height = best.height();
    out.argb.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.argb[size_t(y * out.width + x)] = best.pixel(x, y);
    // The first entry starts at byte 6 and has its hot spot at 4 to 7 within it, hence bytes 10 to
    // 13. Icons hold other values there, so LoadIconPicture passes null.
    if (hotSpot && file.size() >= 14)
        *hotSpot = POINT{int(file[10] | file[11] << 8), int(file[12] | file[13] << 8)};
    return true;
}

// The way back from ReadIconFile: the pixels lie row by row from the top, so (x, y) is at y *
// width + x.
QImage ImageOfIcon(const IconPicture& p) {
    QImage image(p.width, p.height, QImage::Format_ARGB32);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) image.setPixel(x, y, p.argb[size_t(y * p.width + x)]);
    return image;
}

}  // namespace

bool LoadIconPicture(UINT id, int size, IconPicture& out) {
    std::vector<uint8_t> file;
    return FindResourceBytes(RT_ICON_RES, id, file) && ReadIconFile(file, "ico", size, out, nullptr);
}

namespace {
struct DrawnCursor {
    IconPicture picture;
    POINT hot;
};
// Must be held for any use of DrawnCursors. Both are made on first use, so they work from static
// constructors too.
std::mutex& DrawnCursorsLock() {
    static std::mutex lock;
    return lock;
}
std::map<UINT, DrawnCursor>& DrawnCursors() {
    static std::map<UINT, DrawnCursor> cursors;
    return cursors;
}
}  // namespace

void AddCursorPicture(UINT id, IconPicture picture, POINT hotSpot) {
    std::lock_guard<std::mutex> guard(DrawnCursorsLock());
    DrawnCursors()[id] = DrawnCursor{std::move(picture), hotSpot};
}

bool LoadCursorPicture(UINT id, IconPicture& picture, POINT& hotSpot) {
    {
        // The picture is copied under the lock, which is released before the modules are searched.
        std::lock_guard<std::mutex> guard(DrawnCursorsLock());
        const auto it = DrawnCursors().find(id);
        if (it != DrawnCursors().end()) {
            picture = it->second.picture;
            hotSpot = it->second.hot;
            return true;
        }
    }
    std::vector<uint8_t> file;
    return FindResourceBytes(RT_CURSOR_RES, id, file) &&
           ReadIconFile(file, "cur", 32, picture, &hotSpot);
}

// Returns a reference so that the widget can be set from outside; while it is null, SetCursorShape
// changes the application's override cursor.
QWidget*& CursorWidget() {
    static QWidget* widget = nullptr;
    return widget;
}

void SetCursorShape(UINT id) {
    // Qt's cursors belong to the GUI thread; calls from other threads do nothing.
    if (!IsGuiThread()) return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (id) {
    case IDC_IBEAM: shape = Qt::IBeamCursor; break;
    case IDC_WAIT: shape = Qt::WaitCursor; break;
    case IDC_CROSS: shape = Qt::CrossCursor; break;
    case IDC_SIZENS: shape = Qt::SizeVerCursor; break;
    case IDC_SIZEALL: shape = Qt::SizeAllCursor; break;
    case IDC_SIZENWSE: shape = Qt::SizeFDiagCursor; break;
    case IDC_SIZENESW: shape = Qt::SizeBDiagCursor; break;
    case IDC_SIZEWE: shape = Qt::SizeHorCursor; break;
    case IDC_HAND: shape = Qt::PointingHandCursor; break;
    case IDC_TRACKNWSE: shape = Qt::SizeFDiagCursor; break;
    case IDC_TRACKNESW: shape = Qt::SizeBDiagCursor; break;
    case IDC_TRACKNS: shape = Qt::SizeVerCursor; break;
    case IDC_TRACKWE: shape = Qt::SizeHorCursor; break;
    case IDC_TRACK4WAY:
    case IDC_MOVE4WAY: shape = Qt::SizeAllCursor; break;
    // The arrow stays, and below it means that the number had no standard shape. If no module has
    // such a cursor either, the arrow is shown.
    default: break;
    }
    QCursor cursor(shape);
    IconPicture picture;
    POINT hot{0, 0};
    // Not a standard pointer: the module's cursor of that number.
    if (shape == Qt::ArrowCursor && id != IDC_ARROW && LoadCursorPicture(id, picture, hot))
        cursor = QCursor(QPixmap::fromImage(ImageOfIcon(picture)), hot.x, hot.y);
    // With no widget, Qt changes the override cursor only if one is already set, as by WaitCursor.
    if (QWidget* w = CursorWidget())
        w->setCursor(cursor);  // inside WM_SETCURSOR: the window's own pointer
    else
        QApplication::changeOverrideCursor(cursor);
}

// Qt stacks override cursors, so these objects may nest. Each must end on the thread it began on,
// or the push and the pop would not match.
WaitCursor::WaitCursor() {
    if (IsGuiThread()) QApplication::setOverrideCursor(Qt::WaitCursor);
}
WaitCursor::~WaitCursor() {
    if (IsGuiThread()) QApplication::restoreOverrideCursor();
}
// Looks only at the topmost override cursor, so it turns false when SetCursorShape has changed
// that to another shape.
bool WaitCursor::Shown() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

}  // namespace ui

// `out` is overwritten even on failure, and a missing string and an empty one both give false.
bool CStringLoader::LoadString(std::wstring& out, UINT id) {
    out = ui::LoadStringRes(id);
    return !out.empty();
}
