#pragma once
// Resources by number: strings, pictures, dialog templates and cursors of a module. Lookups go
// through the current module chain: a language pack set before the program's own module answers
// first. An unknown id is logged once and gives an empty string or no picture.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Types.h"

class CBitmap;

namespace ui {

constexpr int RT_BITMAP_RES = 2;
constexpr int RT_ICON_RES = 3;
constexpr int RT_CURSOR_RES = 1;
constexpr int RT_RAW_RES = 10;
constexpr int RT_TOOLBAR_RES = 241;

// One control of a dialog template; position and size in dialog units.
struct DialogItem {
    std::wstring className;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX",
                             // "msctls_trackbar32", "msctls_progress32", ...
    UINT id = 0;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};
struct DialogTemplate {
    std::wstring caption;
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::wstring fontFace = L"MS Sans Serif";
    int fontPoints = 8;
    std::vector<DialogItem> items;
    // The controls are widened to their texts once the dialog has set them up, the dialog
    // with them (ui::FitControlsToTexts).
    bool fitTexts = false;
};

class ResourceModule {
public:
    explicit ResourceModule(std::string name);
    const std::string& Name() const { return name_; }
    void AddString(UINT id, std::wstring text);
    void AddBytes(int type, UINT id, std::vector<uint8_t> bytes);
    void RemoveBytes(int type, UINT id);
    // Resources of a named type ("PNG").
    void AddBytes(const std::wstring& type, UINT id, std::vector<uint8_t> bytes);
    void AddDialog(UINT id, DialogTemplate t);
    void RemoveDialog(UINT id);
    const std::wstring* FindString(UINT id) const;
    const std::vector<uint8_t>* FindBytes(int type, UINT id) const;
    const std::vector<uint8_t>* FindBytes(const std::wstring& type, UINT id) const;
    const DialogTemplate* FindDialog(UINT id) const;

private:
    struct Data;
    std::string name_;
    std::shared_ptr<Data> data_;
};

// The program's own module (always last in the chain).
ResourceModule& AppModule();
// A language pack consulted before the program's module; null removes it.
void SetLanguageModule(std::shared_ptr<ResourceModule> module);
std::shared_ptr<ResourceModule> GetLanguageModule();

std::wstring LoadStringRes(UINT id);
bool FindResourceBytes(int type, UINT id, std::vector<uint8_t>& out);
// A named type's resource; missing ones are not logged (pictures may be optional).
bool FindResourceBytes(const std::wstring& type, UINT id, std::vector<uint8_t>& out);
const DialogTemplate* FindDialogTemplate(UINT id);

// A toolbar resource: the size of its button pictures and its buttons' command ids in order,
// 0 for a separator. The pictures are the bitmap of the same number, one per button.
struct ToolBarTemplate {
    int buttonWidth = 0, buttonHeight = 0;
    std::vector<UINT> ids;
};
bool FindToolBarTemplate(UINT id, ToolBarTemplate& out);

// An icon's picture: ARGB, top row first, transparent where alpha is 0.
struct IconPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    bool Empty() const { return argb.empty(); }
};
// The picture of the icon resource nearest to size x size; false (logged) when missing.
bool LoadIconPicture(UINT id, int size, IconPicture& out);
// An icon from its mask (black where the colour shows, else transparent) and colour bitmaps,
// the colour's size; false when a bitmap is empty or their sizes differ.
bool IconFromBitmaps(const CBitmap& mask, const CBitmap& colour, IconPicture& out);

// Cursors: the standard ones by number, and the module's cursor resources; the wait cursor
// for a scope.
constexpr UINT IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515,
               IDC_SIZENS = 32645, IDC_SIZEALL = 32646, IDC_HAND = 32649;
// The diagonal and horizontal sizing arrows.
constexpr UINT IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644;
// The rectangle tracker's: diagonal NW-SE and NE-SW, vertical, horizontal, track, move.
constexpr UINT IDC_TRACKNWSE = 30983, IDC_TRACKNESW = 30984, IDC_TRACKNS = 30985,
               IDC_TRACKWE = 30986, IDC_TRACK4WAY = 30987, IDC_MOVE4WAY = 30988;
void SetCursorShape(UINT id);
// The picture and hot spot of a cursor resource; false (logged) when missing.
bool LoadCursorPicture(UINT id, IconPicture& picture, POINT& hotSpot);
// A cursor the program draws itself, found under its number before the modules' cursor files.
void AddCursorPicture(UINT id, IconPicture picture, POINT hotSpot);
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    // Whether the program shows the wait cursor now.
    static bool Shown();
};

}  // namespace ui

// The platform's string loader shape: false and an empty text for an unknown id.
class CStringLoader {
public:
    static bool LoadString(std::wstring& out, UINT id);
};
