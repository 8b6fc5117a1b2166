/*
 * Shows a module's metadata as rows of a property list and carries edits back into the module's
 * IniFile object. BuildList makes the rows and gives each one a PropertyEntry through userData;
 * selection, editing and the section buttons all find their way back from a row to its metadata
 * through that entry. OnPropertyChanged checks and stores a value, CountChange keeps modified_ as
 * a tally of differences from the loaded state, and UpdateHeader shows that tally. Adding or
 * deleting a section changes the module first and then rebuilds the whole list. Apply saves the
 * module and makes the saved values the new baseline.
 */
#include "gui/editor/PropertiesDlg.h"

#include <cmath>

#include "IniManager/IniFile.h"
#include "MetaData/MetaData.h"
#include "MetaData/Module.h"
#include "gui/editor/ExpressionCalculator.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace {

// Fourteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3. Rows, limits and
// MIN/MAX detection for doubles share this format, so their texts can be compared with each other.
std::wstring Number14(double v) { return plat::FormatWString(L"%.14g", v); }

bool HasChoices(const ParameterMetaData& p) { return p.choices && p.choiceCount > 0; }

}  // namespace

// An empty section shows the module's whole class with its repeatable sections; a non-empty one
// shows only the sections of class type, with values read from that one ini section. freeSections
// lets the user add and delete sections even in lists that are a node's inputs or outputs.
PropertiesDlg::PropertiesDlg(UINT templateId, Module* module, const std::wstring& section,
                             const std::wstring& type, CWnd* parent, bool applyButton,
                             bool freeSections)
    : CDialog(templateId, parent), module_(module), section_(section), type_(type),
      applyButton_(applyButton), freeSections_(freeSections) {
    // An explicit type wins over the module's class name; with neither, the title stays empty.
    title_ = !type_.empty() ? type_ : module_ ? module_->GetClassName() : std::wstring();
    header_ = title_;
    MapNotify(IDC_LIST, LBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        UpdateSelection();
        return 0;
    });
    MapCommand(IDC_ADD_SECTION, [this](UINT) { AddSection(); });
    MapCommand(IDC_DELETE_SECTION, [this](UINT) { DeleteSection(); });
    MapCommand(IDC_APPLY, [this](UINT) { Apply(); });
    // The trackbar reports dragging as WM_HSCROLL with the position in the high word. Only the two
    // thumb codes carry a position, so the others are ignored.
    MapMessage(WM_HSCROLL, [this](WPARAM w, LPARAM) -> LRESULT {
        const UINT code = LOWORD(w);
        if (code != SB_THUMBTRACK && code != SB_THUMBPOSITION) return 0;
        transparency_ = int(HIWORD(w));
        // Maps slider 0..100 to 50..100 percent opacity, so the dialog can't fade out entirely: 0
        // gives 50 * 255 / 100 = 127, 50 gives 191 and 100 gives 255. The halving is integer
        // division, so 51 gives the same alpha as 50.
        alpha_ = (transparency_ / 2 + 50) * 255 / 100;
        // The layered style has to be set first, because SetLayeredWindowAttributes works only on
        // a window that has it.
        ModifyStyleEx(0, WS_EX_LAYERED);
        SetLayeredWindowAttributes(0, BYTE(alpha_), LWA_ALPHA);
        return 0;
    });
}

// Takes down a window that still exists before the members its handlers use are destroyed.
PropertiesDlg::~PropertiesDlg() {
    if (GetSafeHwnd()) DestroyWindow();
}

// Registers the layout under IDD only, and returns early when it is already there, so each opening
// of the dialog may call it.
void PropertiesDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"Properties";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 300, t.cy = 306;
    t.items.push_back({L"STATIC", IDC_HEADER, L"", 0, 0, 7, 7, 286, 10});
    // LBS_NOTIFY is what makes the list box send LBN_SELCHANGE, which the constructor maps to
    // UpdateSelection; without it the description area would not follow the user's clicks.
    t.items.push_back({L"LISTBOX", IDC_LIST, L"",
                       LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY |
                               LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER,
                       0, 7, 20, 286, 170});
    t.items.push_back({L"BUTTON", IDC_ADD_SECTION, L"Add Section", 0, 0, 7, 194, 70, 14});
    t.items.push_back({L"BUTTON", IDC_DELETE_SECTION, L"Delete Section", 0, 0, 82, 194, 70, 14});
    // The group box carries IDC_NAME, so its caption is replaced by the name of the selected
    // parameter or section.
    t.items.push_back({L"BUTTON", IDC_NAME, L"Parameter", BS_GROUPBOX, 0, 7, 212, 286, 52});
    t.items.push_back({L"STATIC", IDC_RANGE, L"", 0, 0, 13, 223, 274, 10});
    t.items.push_back({L"STATIC", IDC_DESCRIPTION, L"", 0, 0, 13, 235, 274, 26});
    t.items.push_back({L"STATIC", 0xFFFF, L"Transparency", 0, 0, 7, 270, 50, 10});
    t.items.push_back({L"msctls_trackbar32", IDC_TRANSPARENCY, L"", 0, 0, 60, 268, 110, 14});
    t.items.push_back({L"BUTTON", IDC_APPLY, L"Apply", 0, 0, 131, 286, 50, 14});
    t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON, 0, 187, 286, 50, 14});
    t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", 0, 0, 243, 286, 50, 14});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t PropertiesDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

// Attaches the list and the slider to their controls before anything fills them. BuildList comes
// last because it needs the subclassed list and its owner.
BOOL PropertiesDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    list_.SubclassDlgItem(IDC_LIST, this);
    list_.SetOwner(this);
    slider_.SubclassDlgItem(IDC_TRANSPARENCY, this);
    slider_.SetRange(0, 100);
    slider_.SetPos(transparency_);
    if (CWnd* apply = GetDlgItem(IDC_APPLY)) {
        apply->ShowWindow(applyButton_ ? SW_SHOW : SW_HIDE);
        // Apply starts disabled; UpdateHeader enables it once modified_ is not zero.
        apply->EnableWindow(0);
    }
    header_ = title_;
    name_.clear(), range_.clear(), description_.clear();
    // Both section buttons stay hidden until UpdateSelection meets a row they apply to.
    if (CWnd* b = GetDlgItem(IDC_ADD_SECTION)) b->ShowWindow(SW_HIDE);
    if (CWnd* b = GetDlgItem(IDC_DELETE_SECTION)) b->ShowWindow(SW_HIDE);
    TransferTexts();
    savedTop_ = 0;
    BuildList();
    return 1;
}

PropertyEntry* PropertiesDlg::Entry(CPropertyRow* row) const {
    // The cast relies on every row of this list being created here with a PropertyEntry, or null,
    // as its userData. Keep that when adding new kinds of rows.
    return row ? static_cast<PropertyEntry*>(row->userData) : nullptr;
}

PropertyEntry* PropertiesDlg::SelectedEntry() { return Entry(list_.GetRow(list_.GetCurSel())); }

// Adds one row per parameter, with values read from ini section "ini", which may differ from the
// metadata section's own name: an instance of a repeatable section reads from its own key. Without
// a module or file, the metadata defaults are shown.
void PropertiesDlg::AddParameterRows(const SectionMetaData& section, const std::wstring& ini,
                                     CPropertyRow* parent) {
    IniFile* file = module_ ? module_->GetFile() : nullptr;
    for (int32_t i = 0; i < section.parameterCount; ++i) {
        const ParameterMetaData& p = section.parameters[i];
        auto e = std::make_unique<PropertyEntry>();
        e->kind = PropertyEntry::kParameter;
        e->section = ini;
        e->parameter = &p;
        std::wstring value, lo, hi;
        int kind = CPropertyRow::kText;
        std::wstring options;
        // Read as a number whatever the type, since choices are matched by numeric value and the
        // number is also the baseline for counting changes.
        const double stored = file ? file->ReadDouble(ini, p.name, p.defaultValue) : p.defaultValue;
        if (p.type == PT_String) {
            const wchar_t* text =
                    file ? file->ReadString(ini, p.name, p.defaultText ? p.defaultText : L"")
                         : p.defaultText;
            e->loadedText = text ? text : L"";
            value = e->loadedText;
        } else {
            e->loadedNumber = stored;
        }
        if (HasChoices(p)) {
            kind = CPropertyRow::kChoice;
            for (int32_t c = 0; c < p.choiceCount; ++c) {
                options += std::wstring(p.choices[c].name) + L"|";
                // Exact comparison: a stored value that equals none of the choices selects no
                // choice name here.
                if (p.choices[c].value == stored) value = p.choices[c].name;
            }
        } else if (p.type == PT_Int) {
            const int v = file ? file->ReadInt(ini, p.name, int(p.defaultValue)) : int(p.defaultValue);
            // Values at a limit are shown by word. With a range of 0..100, 0 shows as MIN, 100 as
            // MAX and 40 as 40. MIN is tested first, so it wins when both limits are equal.
            value = v == int(p.minimum)   ? L"MIN"
                    : v == int(p.maximum) ? L"MAX"
                                          : plat::FormatWString(L"%d", v);
            lo = plat::FormatWString(L"%d", int(p.minimum));
            hi = plat::FormatWString(L"%d", int(p.maximum));
        } else if (p.type == PT_UInt) {
            const unsigned v = file ? file->ReadUInt(ini, p.name, unsigned(p.defaultValue))
                                    : unsigned(p.defaultValue);
            value = v == unsigned(p.minimum)   ? L"MIN"
                    : v == unsigned(p.maximum) ? L"MAX"
                                               : plat::FormatWString(L"%u", v);
            lo = plat::FormatWString(L"%u", unsigned(p.minimum));
            hi = plat::FormatWString(L"%u", unsigned(p.maximum));
        } else if (p.type == PT_Double) {
            value = Number14(stored);
            lo = Number14(p.minimum), hi = Number14(p.maximum);
            // Compares the formatted texts, not the doubles, so a value that agrees with the limit
            // to fourteen digits also shows as MIN or MAX.
            if (value == lo)
                value = L"MIN";
            else if (value == hi)
                value = L"MAX";
        } else if (p.type == PT_Bool) {
            value = plat::FormatWString(L"%d", file ? file->ReadInt(ini, p.name, int(p.defaultValue))
                                                    : int(p.defaultValue));
        }
        // The row keeps a raw pointer to the entry. The entry lives on the heap and entries_ owns
        // it, so the pointer stays valid when the vector grows; it must not be freed while the row
        // can still be used.
        auto* row = new CPropertyRow(p.name, value, lo, hi, kind, options, parent, e.get(), 0);
        entries_.push_back(std::move(e));
        if (list_.AddRow(row) >= 0 && row->name == selectName_) selectIndex_ = list_.GetCount() - 1;
    }
}

// Rebuilds all rows from the metadata and the module's present contents. Callers set savedTop_ and
// selectName_ beforehand to say where the list should be scrolled and which row to select.
void PropertiesDlg::BuildList() {
    list_.ResetContent();
    // Row positions from an earlier build no longer hold, so the index is found again while rows
    // are added.
    selectIndex_ = -1;
    const MetaDataRepository* repository = GetMetaDataRepository();
    const auto addRow = [this](CPropertyRow* row) {
        if (list_.AddRow(row) >= 0 && row->name == selectName_) selectIndex_ = list_.GetCount() - 1;
    };
    if (module_ && repository) {
        if (section_.empty()) {
            const ClassMetaData* meta = repository->FindClass(module_->GetClassName().c_str());
            if (meta) {
                for (int32_t s = 0; s < meta->GetSectionCount(); ++s) {
                    const SectionMetaData* sec = meta->GetSection(s);
                    if (!sec) continue;
                    auto e = std::make_unique<PropertyEntry>();
                    e->kind = PropertyEntry::kSection, e->section = sec->name, e->sectionMeta = sec;
                    auto* row = new CPropertyRow(sec->name, L"", L"", L"", CPropertyRow::kSection,
                                                 L"", nullptr, e.get(), 0);
                    entries_.push_back(std::move(e));
                    addRow(row);
                    AddParameterRows(*sec, sec->name, row);
                }
                for (int32_t r = 0; r < meta->GetRepeatableSectionCount(); ++r) {
                    const RepeatableSectionMetaData* rep = meta->GetRepeatableSection(r);
                    // Repeatable sections flagged showInTree get no rows here, neither a header
                    // nor instances.
                    if (!rep || rep->showInTree) continue;
                    auto e = std::make_unique<PropertyEntry>();
                    e->kind = PropertyEntry::kRepeatHeader, e->section = rep->name;
                    e->repeatable = rep;
                    auto* header = new CPropertyRow(rep->name, L"", L"", L"",
                                                    CPropertyRow::kSection, L"", nullptr, e.get(), 0);
                    entries_.push_back(std::move(e));
                    addRow(header);
                    // In a repeatable list, each key names the ini section of one instance and its
                    // value names that instance's class. An entry lacking either can't be shown
                    // and is skipped.
                    const int keys = module_->GetKeyCount(rep->name);
                    const size_t n = std::wcslen(rep->name);
                    for (int k = 0; k < keys; ++k) {
                        const std::wstring key = module_->GetKeyName(rep->name, k);
                        const std::wstring cls = module_->GetValueAt(rep->name, k);
                        if (key.empty() || cls.empty()) continue;
                        auto ie = std::make_unique<PropertyEntry>();
                        ie->kind = PropertyEntry::kRepeatInstance, ie->section = key;
                        ie->repeatable = rep;
                        auto* instance = new CPropertyRow(key.substr(0, n), L"", L"", L"",
                                                          CPropertyRow::kSection, L"", header,
                                                          ie.get(), 0);
                        entries_.push_back(std::move(ie));
                        addRow(instance);
                        // Parameters come from the instance's own class, so instances of one list
                        // can show different parameters; their values are read from the section
                        // named by key.
                        if (const ClassMetaData* ic = repository->FindClass(cls.c_str()))
                            for (int32_t s = 0; s < ic->GetSectionCount(); ++s)
                                if (const SectionMetaData* sec = ic->GetSection(s))
                                    AddParameterRows(*sec, key, instance);
                    }
                }
            }
        } else {
            // Single-section mode: one heading row for type_, with the parameters of all its
            // metadata sections beneath it, all reading from section_. The heading takes its
            // description from the last metadata section.
            const ClassMetaData* meta = repository->FindClass(type_.c_str());
            if (meta && meta->GetSectionCount() > 0) {
                auto e = std::make_unique<PropertyEntry>();
                e->kind = PropertyEntry::kSection, e->section = section_;
                e->sectionMeta = meta->GetSection(meta->GetSectionCount() - 1);
                auto* row = new CPropertyRow(type_, L"", L"", L"", CPropertyRow::kSection, L"",
                                             nullptr, e.get(), 0);
                entries_.push_back(std::move(e));
                addRow(row);
                for (int32_t s = 0; s < meta->GetSectionCount(); ++s)
                    if (const SectionMetaData* sec = meta->GetSection(s))
                        AddParameterRows(*sec, section_, row);
            }
        }
    }
    // Scrolling waits until all rows exist, since a list box can't scroll to a row it doesn't have
    // yet. Selecting afterwards may scroll further to bring the selected row into view.
    list_.SetTopIndex(savedTop_);
    if (selectIndex_ >= 0) {
        list_.SetCurSel(selectIndex_);
        // A list box sends no LBN_SELCHANGE when code sets the selection, so the texts and buttons
        // are updated by hand.
        UpdateSelection();
    }
}

// Tells whether a repeatable list is one of the node type's input or output lists. UpdateSelection
// then hides Add and Delete for it, so pins can't be added or removed from here. With
// freeSections_, without a module, or for a class that is no node type, the answer is no.
bool PropertiesDlg::IsNodePinList(const RepeatableSectionMetaData& list) const {
    if (freeSections_ || !module_) return false;
    const MetaDataRepository* repository = GetMetaDataRepository();
    const NodeMetaData* node =
            repository ? repository->FindNodeType(module_->GetClassName().c_str()) : nullptr;
    return node && (node->HasInputSectionType(list.name) || node->HasOutputSectionType(list.name));
}

// Fills the description area and sets up the section buttons for the selected row's kind. With
// nothing selected it returns at once and leaves the previous texts standing.
void PropertiesDlg::UpdateSelection() {
    PropertyEntry* e = SelectedEntry();
    if (!e) return;
    CWnd* add = GetDlgItem(IDC_ADD_SECTION);
    CWnd* del = GetDlgItem(IDC_DELETE_SECTION);
    const auto hide = [](CWnd* w) {
        if (w) w->ShowWindow(SW_HIDE);
    };
    switch (e->kind) {
    case PropertyEntry::kParameter: {
        const ParameterMetaData& p = *e->parameter;
        name_ = p.name;
        description_ = p.description ? p.description : L"";
        range_.clear();
        // Parameters with choices show no range, because the choice list already limits the input.
        if (!HasChoices(p)) {
            if (p.type == PT_Int)
                range_ = plat::FormatWString(L"Type: Int; Range: %d .. %d", int(p.minimum),
                                             int(p.maximum));
            else if (p.type == PT_UInt)
                range_ = plat::FormatWString(L"Type: Int; Range: %u .. %u", unsigned(p.minimum),
                                             unsigned(p.maximum));
            else if (p.type == PT_Double)
                range_ = plat::FormatWString(L"Type: Double; Range: %.14g .. %.14g", p.minimum,
                                             p.maximum);
            else if (p.type == PT_String)
                range_ = L"Type: String";
            else if (p.type == PT_Bool)
                range_ = L"Type: Bool";
        }
        hide(add), hide(del);
        break;
    }
    case PropertyEntry::kSection:
        name_.clear(), range_.clear();
        description_ = e->sectionMeta && e->sectionMeta->description ? e->sectionMeta->description
                                                                     : L"";
        hide(add), hide(del);
        break;
    case PropertyEntry::kRepeatHeader: {
        const RepeatableSectionMetaData& r = *e->repeatable;
        name_ = r.name;
        range_ = plat::FormatWString(L"Number of Sections: %d .. %d", r.minCount, r.maxCount);
        description_ = r.description ? r.description : L"";
        if (add) {
            // module_ needs no check here: BuildList creates repeatable rows only when there is a
            // module. The button is disabled once the list holds maxCount sections.
            add->EnableWindow(module_->GetKeyCount(r.name) < r.maxCount);
            add->ShowWindow(IsNodePinList(r) ? SW_HIDE : SW_SHOW);
        }
        hide(del);
        break;
    }
    case PropertyEntry::kRepeatInstance: {
        const RepeatableSectionMetaData& r = *e->repeatable;
        name_ = e->section;
        range_.clear();
        description_.clear();
        const MetaDataRepository* repository = GetMetaDataRepository();
        if (repository && r.typeCount > 0 && r.types && r.types[0])
            if (const ClassMetaData* c = repository->FindClass(r.types[0]))
                if (c->GetSectionCount() > 0 && c->GetSection(0)->description)
                    description_ = c->GetSection(0)->description;
        hide(add);
        if (del) {
            if (IsNodePinList(r)) {
                del->ShowWindow(SW_HIDE);
            } else {
                del->ShowWindow(SW_SHOW);
                // Deleting stays possible only above the minimum: with minCount 1, the last
                // remaining section can't be deleted.
                del->EnableWindow(module_->GetKeyCount(r.name) > r.minCount);
            }
        }
        break;
    }
    default: break;
    }
    TransferTexts();
}

void PropertiesDlg::TransferTexts() {
    if (!GetSafeHwnd()) return;
    SetDlgItemText(IDC_HEADER, header_);
    SetDlgItemText(IDC_NAME, name_);
    SetDlgItemText(IDC_RANGE, range_);
    SetDlgItemText(IDC_DESCRIPTION, description_);
}

// Call after every change of modified_, so that the header suffix and the Apply button agree with
// it.
void PropertiesDlg::UpdateHeader() {
    header_ = modified_ != 0 ? title_ + L" (Modified)" : title_;
    if (CWnd* apply = GetDlgItem(IDC_APPLY); apply && applyButton_)
        apply->EnableWindow(modified_ != 0);
    TransferTexts();
}

// Keeps modified_ as the number of parameters that differ from their loaded value, not the number
// of edits. Loaded 5: 5 to 7 adds one, 7 to 9 changes nothing, 9 to 5 takes it off again. The
// caller must pass two different values; equal ones would count as a change.
void PropertiesDlg::CountChange(PropertyEntry& e, double before, double after) {
    if (before == e.loadedNumber)
        ++modified_;
    else if (after == e.loadedNumber)
        --modified_;
}

// Writes with the call that matches the metadata type; anything other than PT_UInt and PT_Double
// goes out as int. The module and its file must exist, which OnPropertyChanged checks beforehand.
void PropertiesDlg::WriteNumber(const ParameterMetaData& p, const std::wstring& section,
                                double value) {
    IniFile* file = module_->GetFile();
    if (p.type == PT_UInt)
        file->WriteUInt(section, p.name, unsigned(value));
    else if (p.type == PT_Double)
        file->WriteDouble(section, p.name, value);
    else
        file->WriteInt(section, p.name, int(value));
}

// Stores an edited row in the module's file object. It returns false only when a number is
// refused; rows with nothing to store, such as headings, count as accepted.
bool PropertiesDlg::OnPropertyChanged(CPropertyRow* row) {
    PropertyEntry* e = Entry(row);
    if (!e || e->kind != PropertyEntry::kParameter || !module_ || !module_->GetFile()) return true;
    const ParameterMetaData& p = *e->parameter;
    IniFile* file = module_->GetFile();
    if (HasChoices(p)) {
        double chosen = 0;
        for (int32_t c = 0; c < p.choiceCount; ++c)
            if (row->value == p.choices[c].name) chosen = p.choices[c].value;
        // Compares with what the file holds now, not with the loaded value: this avoids needless
        // writes and gives CountChange the value before the edit.
        const double stored = file->ReadDouble(e->section, p.name, p.defaultValue);
        if (chosen != stored) {
            WriteNumber(p, e->section, chosen);
            CountChange(*e, stored, chosen);
        }
    } else if (p.type == PT_String) {
        const wchar_t* text =
                file->ReadString(e->section, p.name, p.defaultText ? p.defaultText : L"");
        const std::wstring stored = text ? text : L"";
        if (row->value != stored) {
            file->WriteString(e->section, p.name, row->value, true);
            // The same counting as CountChange, but for text and against loadedText.
            if (stored == e->loadedText)
                ++modified_;
            else if (row->value == e->loadedText)
                --modified_;
        }
    } else {
        const double stored = file->ReadDouble(e->section, p.name, p.defaultValue);
        const std::optional<double> r = ExpressionCalculator::Evaluate(row->value, p.minimum,
                                                                       p.maximum);
        // Only an expression that parses whole, within the range, is stored.
        if (!r || std::isnan(*r) || *r < p.minimum || *r > p.maximum) {
            ::MessageBox(this, plat::FormatWString(L"Parameter %s out of range!", p.name), L"Error",
                       MB_ICONERROR);
            // Puts the stored value back in the row, so the list doesn't go on showing a number
            // that was refused.
            row->value = p.type == PT_Double ? Number14(stored)
                                             : plat::FormatWString(L"%.0f", stored);
            list_.Invalidate(0);
            return false;
        }
        const double v = *r;
        if (v == p.minimum)
            row->value = L"MIN";
        else if (v == p.maximum)
            row->value = L"MAX";
        else if (p.type == PT_Double)
            row->value = Number14(v);
        else if (p.type == PT_Int)
            row->value = plat::FormatWString(L"%d", int(std::trunc(v)));
        else
            row->value = plat::FormatWString(
                    L"%u", unsigned(uint64_t(int64_t(std::trunc(v))) & 0xFFFFFFFFu));
        // Integer types drop the fraction toward zero, so 7.9 is stored as 7 and -2.5 as -2.
        // Comparing after this conversion means that entering 7.9 over a stored 7 writes nothing
        // and counts no change.
        const double converted = p.type == PT_Double ? v
                                 : p.type == PT_UInt ? double(unsigned(std::trunc(v)))
                                                     : double(int(std::trunc(v)));
        if (converted != stored) {
            WriteNumber(p, e->section, converted);
            CountChange(*e, stored, converted);
        }
    }
    UpdateHeader();
    return true;
}

// Repeats the selection and limit checks because the method is public and can be called without
// the button. The name of the new section is the list's name followed by the id the module hands
// out.
void PropertiesDlg::AddSection() {
    PropertyEntry* e = SelectedEntry();
    if (!e || e->kind != PropertyEntry::kRepeatHeader || !module_) return;
    const RepeatableSectionMetaData& r = *e->repeatable;
    if (module_->GetKeyCount(r.name) >= r.maxCount || r.typeCount < 1 || !r.types) return;
    int32_t id = 0;
    // An empty result means that no section was added, so the count and the list stay as they are.
    if (module_->AddRepeatableSection(r.name, r.types[0], &id).empty()) return;
    selectName_ = plat::FormatWString(L"%s%d", r.name, id);
    savedTop_ = list_.GetTopIndex();
    // Adding and deleting only count upward: adding a section and deleting it again leaves
    // modified_ at two, and the dialog still shows as modified.
    ++modified_;
    UpdateHeader();
    BuildList();
}

// Works only on an instance row, not on its header, and refuses to go below minCount even when
// called without the button.
void PropertiesDlg::DeleteSection() {
    PropertyEntry* e = SelectedEntry();
    if (!e || e->kind != PropertyEntry::kRepeatInstance || !module_) return;
    const RepeatableSectionMetaData& r = *e->repeatable;
    if (module_->GetKeyCount(r.name) <= r.minCount) return;
    const std::wstring section = e->section;
    module_->RemoveSection(r.name, section.c_str());
    selectName_ = r.name;
    savedTop_ = list_.GetTopIndex();
    ++modified_;
    UpdateHeader();
    BuildList();
}

// Does nothing when there are no changes. OnApplied runs after the save but before modified_ is
// cleared, so an override that asks IsModified still gets true.
void PropertiesDlg::Apply() {
    if (modified_ == 0 || !module_) return;
    ui::WaitCursor wait;
    module_->Save();
    OnApplied();
    modified_ = 0;
    if (CWnd* apply = GetDlgItem(IDC_APPLY)) apply->EnableWindow(0);
    IniFile* file = module_->GetFile();
    // Reads the baselines again, so that later edits are counted from the saved state. After 5 was
    // changed to 7 and applied, going back to 5 counts as a new change.
    for (auto& e : entries_) {
        if (e->kind != PropertyEntry::kParameter || !file) continue;
        const ParameterMetaData& p = *e->parameter;
        if (p.type == PT_String) {
            const wchar_t* t = file->ReadString(e->section, p.name, p.defaultText ? p.defaultText : L"");
            e->loadedText = t ? t : L"";
        } else {
            e->loadedNumber = file->ReadDouble(e->section, p.name, p.defaultValue);
        }
    }
    header_ = title_;
    TransferTexts();
}

// Makes Enter move to the next row while the focus is in the list. Returning 1 consumes the key,
// which would otherwise press the default OK button; when there is no next row to go to, the key
// takes its normal course.
BOOL PropertiesDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
        CWnd* focus = CWnd::GetFocus();
        bool inList = false;
        // Walks up the parents, because while a value is being edited the focus may be in a child
        // window of the list and not in the list itself.
        for (CWnd* w = focus; w; w = w->GetParent())
            if (w == &list_) inList = true;
        if (inList && list_.SelectNextRow(true)) {
            UpdateSelection();
            return 1;
        }
    }
    return CDialog::PreTranslateMessage(msg);
}
