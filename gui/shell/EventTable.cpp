#include "gui/shell/EventTable.h"

OrderedEventTable::OrderedEventTable(const std::vector<int>& codes) {
    entries_.reserve(codes.size());
    for (int code : codes) {
        EventEntry e;
        e.code = code;
        entries_.push_back(std::move(e));
    }
}

void OrderedEventTable::SetText(int resourceId, std::wstring text) {
    texts_[resourceId] = std::move(text);
}

EventEntry* OrderedEventTable::Find(int code) {
    for (EventEntry& e : entries_)
        if (e.code == code) return &e;
    return nullptr;
}

bool OrderedEventTable::HasActiveBefore(const EventEntry& entry) const {
    for (const EventEntry& e : entries_) {
        if (&e == &entry) return false;
        if (e.active) return true;
    }
    return false;
}

int OrderedEventTable::FirstActiveIndex() const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].active) return static_cast<int>(i);
    return -1;
}

EventEntry* OrderedEventTable::At(int index) {
    return index >= 0 && static_cast<size_t>(index) < entries_.size() ? &entries_[size_t(index)]
                                                                      : nullptr;
}

std::wstring OrderedEventTable::LoadText(int resourceId) const {
    auto it = texts_.find(resourceId);
    return it == texts_.end() ? std::wstring() : it->second;
}
