/*
 * Records calls as text lines and answers from plain fields; constructors and destructors put the
 * fakes into the global host slots and take them out again. A command that can be refused still
 * writes its line, so a test sees the attempt as well as the answer, while the reads leave no
 * line. Out parameters are written on success alone. FakeLaneDoc has no slot of its own:
 * FakeLaneDocs reaches it through the raw pointers in docs, which the test must keep alive for as
 * long as they are listed.
 */
#include "gui/host/testsupport/HostFakes.h"

#include "platform/text/Text.h"

namespace hostfake {

namespace {
std::string OnOff(bool on) { return on ? "on" : "off"; }
std::string Quoted(const std::wstring& text) { return "\"" + plat::WideToUtf8(text) + "\""; }
// Lane first, then view: lane 2 with view 1 reads 2/1.
std::string At(int lane, int view) { return std::to_string(lane) + "/" + std::to_string(view); }
}  // namespace

// --- machine ---------------------------------------------------------------------------------

FakeMachineHost::FakeMachineHost() {
    SetMachineInfo(this);
    SetMachineIo(this);
    SetMachineCommands(this);
}

// A slot is cleared when it still points here. If a second fake was registered before this one
// dies, its registration survives. The three slots are tested separately because a test may
// replace one of them alone.
FakeMachineHost::~FakeMachineHost() {
    if (GetMachineInfo() == this) SetMachineInfo(nullptr);
    if (GetMachineIo() == this) SetMachineIo(nullptr);
    if (GetMachineCommands() == this) SetMachineCommands(nullptr);
}

bool FakeMachineHost::ReadKind(MachineKind& out) {
    if (!machine || !configured) return false;
    out = kind;
    return true;
}

// Depends on the board, where ReadKind depends on the configuration, so a test can make one of the
// two fail and leave the other working.
bool FakeMachineHost::ReadIdentity(MachineIdentity& out) {
    if (!machine || !board) return false;
    out = identity;
    return true;
}

bool FakeMachineHost::ReadStatus(MachineSnapshot& out) {
    if (!machine) return false;
    out = snapshot;
    return true;
}

bool FakeMachineHost::SwitchReservedOutput(int output, bool on) {
    told.push_back("output " + std::to_string(output) + " " + OnOff(on));
    if (!machine || !board) return false;
    // The array has five elements, so the range test keeps the index inside it. Output 7 is still
    // logged and answered with true, but leaves no state behind.
    if (output >= 1 && output <= 4) outputOn[output] = on;
    return true;
}

void FakeMachineHost::SwitchFaultBlink(bool on) { told.push_back("fault blink " + OnOff(on)); }

void FakeMachineHost::UnlockRejectBin() {
    told.push_back("unlock bin");
    // Zero is a valid time here: the bin then counts as unlocked with 0 seconds left. Nothing
    // counts binSecondsLeft down; a test that wants time to pass changes the field itself.
    if (!machine || !rejectBinLockFitted || unlockSeconds < 0) return;
    binSecondsLeft = unlockSeconds;
    snapshot.binUnlocked = true;
}

bool FakeMachineHost::ReadRejectBinSecondsLeft(int& seconds) {
    if (!machine || !rejectBinLockFitted) return false;
    seconds = binSecondsLeft;
    return true;
}

// The line is written without a machine too; the return value alone tells the two cases apart.
bool FakeMachineHost::RequestNormalization() {
    told.push_back("normalize");
    return machine;
}

void FakeMachineHost::SetQualityTest(bool on) { told.push_back("quality test " + OnOff(on)); }

void FakeMachineHost::RunLineScope(const std::wstring& logFolder) {
    told.push_back("line scope " + Quoted(logFolder));
}

// --- core ------------------------------------------------------------------------------------

FakeCoreRuns::FakeCoreRuns() { SetCoreRuns(this); }
FakeCoreRuns::~FakeCoreRuns() {
    if (GetCoreRuns() == this) SetCoreRuns(nullptr);
}

void FakeCoreRuns::EndMaterialCalibration(bool apply) {
    told.push_back(apply ? "material calibration applied" : "material calibration dropped");
}

bool FakeCoreRuns::StartValidationRun(std::shared_ptr<CLValidationResultSet> results) {
    // A refused run leaves a line but no entry in sets, so the size of sets counts the accepted
    // validation runs plus the calibrations that came with a set.
    told.push_back(validationStarts ? "validation start" : "validation refused");
    if (validationStarts) sets.push_back(std::move(results));
    return validationStarts;
}

void FakeCoreRuns::StartCalibrationRun(const std::wstring& user,
                                       std::shared_ptr<CLValidationResultSet> results) {
    told.push_back("calibration start " + Quoted(user));
    // A calibration may come without a result set. Null is not stored, so sets can be shorter than
    // the number of calibration starts in told.
    if (results) sets.push_back(std::move(results));
}

void FakeCoreRuns::SetQualityTestMode(bool on) {
    told.push_back("quality test mode " + OnOff(on));
}

FakeCoreChecks::FakeCoreChecks() { SetCoreChecks(this); }
FakeCoreChecks::~FakeCoreChecks() {
    if (GetCoreChecks() == this) SetCoreChecks(nullptr);
}

void FakeCoreChecks::RequestManualReject(int lane, int view) {
    told.push_back("manual reject " + At(lane, view));
}

void FakeCoreChecks::ClearManualReject(int lane, int view) {
    told.push_back("manual reject cleared " + At(lane, view));
}

void FakeCoreChecks::SetLanePendingMark(int lane, int view, int valueId) {
    told.push_back("mark " + At(lane, view) + " value " + std::to_string(valueId));
}

void FakeCoreChecks::ClearLanePendingMark(int lane, int view) {
    told.push_back("mark cleared " + At(lane, view));
}

bool FakeCoreChecks::StartSetupTest() {
    told.push_back("setup test start");
    return true;
}

// The array parameter is really a pointer, so the caller must provide room for four counters.
// Without results neither finished nor the counters are touched.
bool FakeCoreChecks::GetSetupTestResults(bool& finished, int counters[4]) {
    if (!testResults) return false;
    finished = testFinished;
    for (int i = 0; i < 4; ++i) counters[i] = testCounters[i];
    return true;
}

FakeCoreEditing::FakeCoreEditing() { SetCoreEditing(this); }
FakeCoreEditing::~FakeCoreEditing() {
    if (GetCoreEditing() == this) SetCoreEditing(nullptr);
}

void FakeCoreEditing::BeginSetupEditing() {
    ++editing;
    told.push_back("editing begins");
}

void FakeCoreEditing::EndSetupEditing() {
    // Nothing stops the count at zero: an end without its begin gives -1, which lets a test notice
    // the unbalanced pair.
    --editing;
    told.push_back("editing ends");
}

bool FakeCoreEditing::CopySetupToClipboard(int lane, int setup) {
    told.push_back("copy " + std::to_string(lane) + "/" + std::to_string(setup));
    return makes;
}

bool FakeCoreEditing::PasteSetup(int lane, const std::wstring& name) {
    told.push_back("paste " + std::to_string(lane) + " " + Quoted(name));
    return makes;
}

bool FakeCoreEditing::CreateSetupFromStandard(int lane, int entry, const std::wstring& name) {
    told.push_back("create " + std::to_string(lane) + " from " + std::to_string(entry) + " " +
                   Quoted(name));
    return makes;
}

void FakeCoreEditing::SetStandardSetupFile(const std::wstring& path) {
    told.push_back("standard setups " + Quoted(path));
}

// --- lane documents --------------------------------------------------------------------------

void FakeLaneDoc::SetRejectCheck(std::function<void()> check) {
    // The line must come before the move, because a moved-from function no longer tells whether a
    // check was given.
    told.push_back(check ? "reject check set" : "reject check cleared");
    rejectCheck = std::move(check);
}

bool FakeLaneDoc::EndProductRun(bool print) {
    told.push_back(print ? "run ended, printed" : "run ended");
    return runEnds;
}

void FakeLaneDoc::ShowNotice(const std::wstring& text) { told.push_back("notice " + Quoted(text)); }

bool FakeLaneDoc::SetValidation(bool enable, bool automatic, bool saveImages,
                                const std::wstring& userName) {
    // Enabled and automatic, without saving images, for user op gives: validation on automatic
    // "op".
    told.push_back(std::string("validation ") + OnOff(enable) + (automatic ? " automatic" : "") +
                   (saveImages ? " saving images" : "") + " " + Quoted(userName));
    validation = enable;
    return true;
}

FakeLaneDocs::FakeLaneDocs() { SetLaneDocs(this); }
FakeLaneDocs::~FakeLaneDocs() {
    if (GetLaneDocs() == this) SetLaneDocs(nullptr);
}

// Compares addresses and does not look into doc, so it can be asked about a document that no
// longer exists.
bool FakeLaneDocs::IsOpenLaneDoc(const LaneDoc* doc) const {
    for (const FakeLaneDoc* d : docs)
        if (d == doc) return true;
    return false;
}

// The first match in the order of docs wins when two documents carry the same three numbers.
LaneDoc* FakeLaneDocs::FindLaneDocForView(int lane, int setup, int view) const {
    for (FakeLaneDoc* d : docs)
        if (d->lane == lane && d->setup == setup && d->view == view) return d;
    return nullptr;
}

LaneDoc* FakeLaneDocs::FindLaneDocByIds(int laneId, int setupId, int productId) const {
    for (FakeLaneDoc* d : docs)
        if (d->laneId == laneId && d->setupId == setupId && d->productId == productId) return d;
    return nullptr;
}

// A lane outside the vector, negative or too high, has no setups.
int FakeLaneDocs::GetSetupCount(int lane) {
    return lane >= 0 && size_t(lane) < setups.size() ? setups[size_t(lane)] : 0;
}

void FakeLaneDocs::SetEditMode(bool on) { told.push_back("edit mode " + OnOff(on)); }

void FakeLaneDocs::ReinitLaneDocs(int lane) {
    told.push_back("lane " + std::to_string(lane) + " documents made anew");
}

// A refused switch is logged as well, for example: switch 1 to 2 from the panel, refused.
bool FakeLaneDocs::SwitchSetup(int lane, int setup, bool fromPanel) {
    told.push_back("switch " + std::to_string(lane) + " to " + std::to_string(setup) +
                   (fromPanel ? " from the panel" : "") + (switches ? "" : ", refused"));
    return switches;
}

void FakeLaneDocs::ApplyUserLevel(int level, bool autoLogoff) {
    told.push_back("user level " + std::to_string(level) + (autoLogoff ? " by log-off" : ""));
}

}  // namespace hostfake
