#pragma once
// The parameter properties dialog: every section, parameter and repeatable section of one
// configuration module's class in a property list, values read from the module's ini file and
// written back into its file object at once when accepted (numbers within the metadata range,
// typed as expressions). Whoever opened it decides whether the file is saved or re-read.
#include <memory>
#include <string>
#include <vector>

#include "gui/editor/PropertyList.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class Module;
struct ParameterMetaData;
struct SectionMetaData;
struct RepeatableSectionMetaData;

// The record behind each row.
struct PropertyEntry {
    enum Kind { kParameter = 0, kSection = 1, kRepeatHeader = 2, kRepeatInstance = 3 };
    int kind = kParameter;
    std::wstring section;  // the ini section holding the values, or the instance's section
    double loadedNumber = 0;
    std::wstring loadedText;
    const ParameterMetaData* parameter = nullptr;
    const SectionMetaData* sectionMeta = nullptr;
    const RepeatableSectionMetaData* repeatable = nullptr;
};

class PropertiesDlg : public CDialog, public CPropertyListOwner {
public:
    static constexpr UINT IDD = 2058;
    enum : UINT {
        IDC_HEADER = 2071, IDC_LIST = 2081, IDC_ADD_SECTION = 2083, IDC_DELETE_SECTION = 2084,
        IDC_NAME = 2067, IDC_RANGE = 2068, IDC_DESCRIPTION = 2072, IDC_APPLY = 2001,
        IDC_TRANSPARENCY = 2104
    };

    PropertiesDlg(UINT templateId, Module* module, const std::wstring& section,
                  const std::wstring& type, CWnd* parent, bool applyButton, bool freeSections);
    ~PropertiesDlg() override;
    // The template 2058 in the program's resource module (once).
    static void AddTemplate();
    intptr_t DoModal() override;

    bool IsModified() const { return modified_ != 0; }
    int ModificationCount() const { return modified_; }
    bool OnPropertyChanged(CPropertyRow* row) override;

    CPropertyList& List() { return list_; }
    const std::wstring& Title() const { return title_; }
    // The alpha last given to the layered window; -1 while it is opaque and not layered.
    int Alpha() const { return alpha_; }

    // The buttons' actions (also what a click on them does).
    void AddSection();
    void DeleteSection();
    void Apply();

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    Module* GetModule() const { return module_; }
    // After Apply saved: the tree that opened the dialog re-reads its items.
    virtual void OnApplied() {}

private:
    void BuildList();
    void AddParameterRows(const SectionMetaData& section, const std::wstring& iniSection,
                          CPropertyRow* parent);
    void UpdateSelection();
    void UpdateHeader();
    void TransferTexts();
    bool IsNodePinList(const RepeatableSectionMetaData& list) const;
    void WriteNumber(const ParameterMetaData& p, const std::wstring& section, double value);
    void CountChange(PropertyEntry& e, double before, double after);
    PropertyEntry* Entry(CPropertyRow* row) const;
    PropertyEntry* SelectedEntry();

    Module* module_;
    std::wstring section_, type_;
    bool applyButton_, freeSections_;
    std::wstring title_, header_, name_, range_, description_;
    int modified_ = 0;
    int transparency_ = 100;
    int alpha_ = -1;
    int savedTop_ = 0;
    std::wstring selectName_;
    int selectIndex_ = -1;
    std::vector<std::unique_ptr<PropertyEntry>> entries_;
    CPropertyList list_;
    CSliderCtrl slider_;
};
