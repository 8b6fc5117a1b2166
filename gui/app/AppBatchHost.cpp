/*
 * Connects the batch panel to the running program by looking up the core, the document registry or
 * the main frame afresh on every call and keeping none of them, so that a missing one yields null,
 * false or no action.
 */
#include "gui/app/AppBatchHost.h"

#include "gui/setup/products/BatchDefinitionDlg.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/NorvoDoc.h"
#include "gui/services/GuiConfig.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/system/Tessaro.h"

BraktonIfc* AppBatchHost::GetProcessor() {
    Tessaro* core = GetCore();
    return core ? core->GetBatchProcessor(0) : nullptr;
}

plat::CriticalSection* AppBatchHost::GetCoreLock() {
    GuiCore* core = GetGuiCore();
    return core ? &core->GetCoreLock() : nullptr;
}

// Walks from the registry to the active document and its processor; a gap anywhere in the chain
// counts as no images.
bool AppBatchHost::ActiveRunHasImages() {
    CNorvoAppDocs* docs = GetAppDocs();
    CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr;
    GuiIfc* gui = doc ? doc->GetGuiProcessor() : nullptr;
    return gui && gui->GetImageCount() > 0;
}

void AppBatchHost::EndActiveRun() {
    CNorvoAppDocs* docs = GetAppDocs();
    // The batch panel's run ends may print their report, as the main tab's does.
    if (CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr) doc->EndProductRun(true);
}

void AppBatchHost::RearrangeActiveViews(bool always) {
    CNorvoAppDocs* docs = GetAppDocs();
    CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr;
    // A non-null doc implies a non-null docs, so docs needs no test of its own. At user level 3
    // the frames are left alone unless the caller insists with `always`.
    if (doc && (always || GetGuiConfig().GetUserLevel() != 3)) docs->ArrangeDocFramesTouch(doc);
}

void AppBatchHost::EnableBatchModeSelector(bool enable) {
    CMainFrame* frame = GetMainFrame();
    if (!frame) return;
    // The cast gives null when the frame has no such panel or the panel is of another class.
    EnableMemberControlByAccess(
            dynamic_cast<CBatchDefinitionDlg*>(frame->GetPanel(Panel::BatchDefinition)), enable);
}
