/*
 * Keeps a table from class name to factory function, filled by RegisterPanel and searched by
 * FindPanel under one mutex.
 */
#include "gui/shell/PanelTable.h"

#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex g_lock;
std::map<std::string, PanelFactory>& Table() {
    // Built at first use, so a panel can register during static initialisation.
    static std::map<std::string, PanelFactory> table;
    return table;
}
}  // namespace

void RegisterPanel(const char* className, PanelFactory factory) {
    std::lock_guard<std::mutex> lock(g_lock);
    // A repeated name replaces the earlier factory.
    if (className) Table()[className] = factory;
}

PanelFactory FindPanel(const char* className) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = className ? Table().find(className) : Table().end();
    return it == Table().end() ? nullptr : it->second;
}
