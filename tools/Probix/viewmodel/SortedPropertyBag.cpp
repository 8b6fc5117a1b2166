/*
 * Turns the properties of a bag into the flat list of rows that a property list shows. One pass
 * reads the metadata, drops hidden properties and collects the categories; a second sorts the
 * categories and puts each one's rows under a header row. Conditions are decided by whoever
 * subscribes to the event. Rows point to properties the bag owns, so refresh again after the bag
 * changes.
 */
#include "tools/Probix/viewmodel/SortedPropertyBag.h"

#include <algorithm>
#include <cwchar>

namespace {

int32_t OrderOf(const std::wstring& text) {
    return int32_t(std::wcstol(text.c_str(), nullptr, 10));
}

}  // namespace

void SortedPropertyBag::Refresh() {
    if (!Source) return;
    Categories.clear();
    Rows.clear();
    bool anyOrder = false;
    // The first order other than 0 wins, because 0 counts as not given; properties without a
    // category register nothing.
    auto registerCategory = [this](const std::wstring& name, int32_t order) {
        if (name.empty()) return;
        for (CategoryRecord& c : Categories)
            if (c.Name == name) {
                if (c.CategoryOrder == 0) c.CategoryOrder = order;
                return;
            }
        Categories.push_back({name, order});
    };
    for (const auto& [name, property] : Source->All()) {
        PropertyListRow row{name, property, L"", 0, true};
        int32_t categoryOrder = 0;
        bool listed = true;
        // The map yields keys in alphabetical order: Browsable, Category, CategoryOrder,
        // Conditional, Order. The category and its order are therefore known by the time a
        // condition hides the property.
        for (const auto& [key, value] : property->Metadata) {
            if (key == L"Browsable" && value == L"false") {
                listed = false;
                break;
            }
            if (key == L"Category") {
                row.Category = value;
            } else if (key == L"CategoryOrder") {
                categoryOrder = OrderOf(value);
            } else if (key == L"Conditional") {
                // The result starts as true, so a condition nobody answers shows the property.
                ConditionalSortedPropertyEventArgs args{name, value, true};
                ConditionEvaluated.Raise(this, &args);
                if (!args.Result) {
                    // hidden, but its category still takes the order read so far
                    registerCategory(row.Category, categoryOrder);
                    listed = false;
                    break;
                }
            } else if (key == L"Order") {
                row.Order = OrderOf(value);
                anyOrder = true;
            }
        }
        if (!listed) continue;
        Rows.push_back(row);
        registerCategory(row.Category, categoryOrder);
    }
    if (!Categories.empty()) {
        // Stable, so categories of equal order stay as first met.
        std::stable_sort(Categories.begin(), Categories.end(),
                         [](const CategoryRecord& a, const CategoryRecord& b) { return a.CategoryOrder < b.CategoryOrder; });
        std::vector<PropertyListRow> work;
        work.swap(Rows);
        for (const CategoryRecord& c : Categories) {
            std::vector<PropertyListRow> taken;
            for (const PropertyListRow& r : work)
                if (r.Category == c.Name) taken.push_back(r);
            // A category whose properties are all hidden gets no header.
            if (taken.empty()) continue;
            Rows.push_back({c.Name, nullptr, L"", 0, true});
            std::stable_sort(taken.begin(), taken.end(), [](const PropertyListRow& a, const PropertyListRow& b) { return a.Order < b.Order; });
            Rows.insert(Rows.end(), taken.begin(), taken.end());
        }
    }
    // Header and placeholder rows have a null property, which users of the rows must check.
    if (Rows.empty()) Rows.push_back({L"NothingToSee", nullptr, L"", 0, true});
    if (Categories.empty() && anyOrder)
        std::stable_sort(Rows.begin(), Rows.end(), [](const PropertyListRow& a, const PropertyListRow& b) { return a.Order < b.Order; });
}
