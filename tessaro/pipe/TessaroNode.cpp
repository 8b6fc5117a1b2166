#include "tessaro/pipe/TessaroNode.h"

#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"

TessaroNode::TessaroNode(int32_t inputs, int32_t outputs, const std::wstring& iniPath,
                         ImageProcessor* owner, PipeCoreIfc* core)
    : TessaroNode(inputs, inputs, outputs, outputs, iniPath, owner, core) {}

TessaroNode::TessaroNode(int32_t inputs, int32_t inputCapacity, int32_t outputs,
                         int32_t outputCapacity, const std::wstring& iniPath, ImageProcessor* owner,
                         PipeCoreIfc* core)
    : Node(inputs, inputCapacity, outputs, outputCapacity, core), iniPath_(iniPath), owner_(owner) {
    iniFile_ = GetIniManager()->OpenFile(iniPath_, this);
}

TessaroNode::~TessaroNode() {
    if (iniFile_) GetIniManager()->ReleaseFile(iniPath_, this);
    iniFile_ = nullptr;
    ClearValueDescriptions();
    ClearOwner();
}

void TessaroNode::OnIniFileChanged(IniFile*, void*) {
    ReadSettings();
    if (sensitivity_ < 0.0 || sensitivity_ > 100.0) sensitivity_ = 50.0;
    ApplySensitivity(sensitivity_);
    NotifyGui();
}

void TessaroNode::ApplySensitivity(double) {}
void TessaroNode::CommitSensitivity() {}

void TessaroNode::ReadSettings() {
    if (!iniFile_) return;
    verbose_ = iniFile_->ReadInt(L"TessaroNode", L"Verbose", 0) != 0;
    SetShowTimes(iniFile_->ReadInt(L"TessaroNode", L"ShowTimes", 0) != 0);
}

void TessaroNode::WriteSettings() {
    if (!iniFile_) return;
    iniFile_->WriteInt(L"TessaroNode", L"Verbose", verbose_ ? 1 : 0);
    iniFile_->WriteInt(L"TessaroNode", L"ShowTimes", GetShowTimes() ? 1 : 0);
}

void TessaroNode::AutoLearnLoopBack(ObjectInfoList*) {}
void TessaroNode::Reset() {}
void TessaroNode::OnStartAutoLearn(int32_t, void*) {}
void TessaroNode::OnAcceptAutoLearn(int32_t) {}
void TessaroNode::OnCancelAutoLearn(int32_t) {}
void TessaroNode::OnAutoLearnValue(double) {}

void TessaroNode::Execute() {
    if (!enabled_) return;
    if (autoLearnActive_ && owner_) {
        if (ImageInfo* image = owner_->GetCurrentInfo()) {
            image->noReject = true;
            image->testImage = true;
        }
    }
    Process(autoLearnActive_);
}

void TessaroNode::SetSensitivity(double percent) {
    sensitivity_ = percent;
    ApplySensitivity(percent);
}

void TessaroNode::SetOperatorIndex(int32_t index) {
    operatorIndex_ = index;
    for (PhysicalValueDescription* description : valueDescriptions_)
        description->SetOperatorIndex(index);
}

bool TessaroNode::StartAutoLearn(int32_t mode, void* context) {
    if (!enabled_) return false;
    autoLearnActive_ = true;
    learnMode_ = mode;
    learnValue_ = -1.0;
    OnStartAutoLearn(mode, context);
    learning_ = true;
    return true;
}

void TessaroNode::SetAutoLearnValue(double value) {
    if (!learning_) return;
    learnValue_ = value;
    OnAutoLearnValue(value);
}

void TessaroNode::AcceptAutoLearn() {
    if (!learning_) return;
    OnAcceptAutoLearn(learnMode_);
    autoLearnActive_ = false;
    learning_ = false;
}

void TessaroNode::CancelAutoLearn() {
    if (!learning_) return;
    OnCancelAutoLearn(learnMode_);
    autoLearnActive_ = false;
    learning_ = false;
}

void TessaroNode::AddValueDescription(PhysicalValueDescription* description) {
    if (description) valueDescriptions_.insert(description);
}

void TessaroNode::ClearValueDescriptions() {
    for (PhysicalValueDescription* description : valueDescriptions_) delete description;
    valueDescriptions_.clear();
}

void TessaroNode::NotifyGui() {
    if (owner_ && owner_->GetPipe()) owner_->GetPipe()->ReprocessLatest();
}

void TessaroNode::ReportLostOutput() {
    if (Controller* controller = GetController()) controller->ReportIncomplete();
}
