#pragma once
// The list of a lane's setups (products) for the product dialogs: a badge (S one view, D several)
// and the product name, or the products of a multi-view setup, sorted by name, with a filter on
// name or barcode. It reads the configuration through the product catalog, under its lock.
#include <memory>
#include <string>
#include <vector>

#include "gui/controls/NorvoListBox.h"
#include "platform/ui/Graphics.h"

// The core's configuration as the product list reads it; the program gives it at start.
class ProductCatalog {
public:
    virtual ~ProductCatalog() = default;
    virtual void Lock() = 0;  // the core's lock, taken for every read
    virtual void Unlock() = 0;
    virtual int SetupCount(int lane) = 0;
    virtual bool HasSetup(int lane, int setup) = 0;
    virtual int ViewCount(int lane, int setup) = 0;
    // The product name of a view; false when its record is missing.
    virtual bool ViewName(int lane, int setup, int view, std::wstring& name) = 0;
    virtual int CurrentSetup(int lane) = 0;
    virtual std::wstring Barcode(int lane, int setup) = 0;
};
void SetProductCatalog(ProductCatalog* catalog);

class CNorvoProductListBox : public CNorvoListBox {
public:
    struct Entry {
        int lane = 0;
        int setup = 0;
        bool current = false;
        std::wstring name;
    };

    CNorvoProductListBox();
    ~CNorvoProductListBox() override;
    void PreSubclassWindow() override;
    void SetFilter(const std::wstring& text);
    void FillFromLane(int lane);
    int GetSelectedSetup();
    void SelectSetup(int setup);
    void Clear();
    const std::vector<Entry>& Entries() const { return entries_; }
    // The lines of a multi-view entry: the mark and each view's product name, the sixth line
    // "... + n" for the rest.
    static std::vector<std::wstring> ViewLines(int lane, int setup, const std::wstring& mark);

    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;

    bool m_includeCurrent = true;
    bool m_singleViewOnly = false;

private:
    Gdiplus::Font nameFont_;
    Gdiplus::Font viewFont_;
    Gdiplus::StringFormat format_;
    std::unique_ptr<Gdiplus::Bitmap> single_, multi_;
    std::wstring filter_;
    std::vector<Entry> entries_;
};
