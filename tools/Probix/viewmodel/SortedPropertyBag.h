#pragma once
// The property list's rows: a bag's properties grouped under category rows, ordered by their
// CategoryOrder and Order metadata, with hidden and condition-failing properties left out.
// GUI thread only, no lock.
#include <cstdint>
#include <string>
#include <vector>

#include "detectors/link/EventSource.h"
#include "tools/Probix/viewmodel/Property.h"

struct PropertyListRow {
    std::wstring Text;
    ::Property* Property = nullptr;
    std::wstring Category;
    int32_t Order = 0;
    bool Expanded = true;
};

struct ConditionalSortedPropertyEventArgs {
    std::wstring PropertyName;
    std::wstring Condition;
    bool Result = true;
};

class SortedPropertyBag {
public:
    struct CategoryRecord {
        std::wstring Name;
        int32_t CategoryOrder = 0;
    };

    // Rebuilds the rows from Source; nothing happens without one. Rows of an earlier call are
    // gone afterwards, so whoever lists them empties its list first.
    void Refresh();

    EventSource<SortedPropertyBag*, ConditionalSortedPropertyEventArgs*> ConditionEvaluated;
    PropertyBag* Source = nullptr;
    std::vector<PropertyListRow> Rows;
    std::vector<CategoryRecord> Categories;
};
