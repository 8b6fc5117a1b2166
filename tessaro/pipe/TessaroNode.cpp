/*
 * Gives graph nodes their common behaviour: settings from an ini file, the gate before each
 * image's work, and the auto-learn states. Settings pass through CheckSettings, which compares the
 * file with the registered metadata, before the virtual ReadSettings takes them over. When the
 * file changes, both run inside BetweenImages, followed by ApplySensitivity and, once the pipe is
 * released, a reprocessing of the latest image. Node types plug in through the empty virtual
 * operations; the flags shared between threads are atomic.
 */
#include "tessaro/pipe/TessaroNode.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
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
    // The file is opened under this path and pointer, and the destructor must release it with the
    // same pair. The result may be null, which the methods that use it check for.
    iniFile_ = GetIniManager()->OpenFile(iniPath_, this);
}

TessaroNode::~TessaroNode() {
    if (iniFile_) GetIniManager()->ReleaseFile(iniPath_, this);
    iniFile_ = nullptr;
    // The node owns its descriptions, so they are deleted along with it.
    ClearValueDescriptions();
    ClearOwner();
}

namespace {

// The number a value text stands for; none for an empty text, a text that is no number or
// one with anything but blanks after it.
bool ParseSetting(const wchar_t* text, double& value) {
    std::string narrow;
    for (const wchar_t* c = text; c && *c; ++c) {
        // Keeps the narrowing to char below lossless; a wider character could otherwise turn into
        // a digit.
        if (*c > 0x7E) return false;
        narrow += char(*c);
    }
    const size_t first = narrow.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = narrow.find_last_not_of(" \t");
    const char* begin = narrow.data() + first;
    const char* end = narrow.data() + last + 1;
    if (*begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Too large for a double counts as infinite: outside every range.
    if (error == std::errc::result_out_of_range && stop == end) {
        value = *begin == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    return error == std::errc() && stop == end;
}

// Checks the parameters of one registered section whose values lie in the file's section
// `fileSection`; false when one was refused (each refusal is reported).
template <typename Refuse>
bool CheckSection(const IniFile& file, const wchar_t* fileSection, const SectionMetaData& section,
                  Refuse refuse) {
    bool ok = true;
    for (int32_t p = 0; p < section.parameterCount; ++p) {
        const ParameterMetaData& parameter = section.parameters[p];
        // Strings and booleans have no numeric range to hold.
        if (parameter.type == PT_String || parameter.type == PT_Bool || !parameter.name) continue;
        const bool choices = parameter.choices && parameter.choiceCount > 0;
        // Without choices, -1 .. -1 marks a choice list whose entries have no names yet.
        if (!choices && (parameter.minimum > parameter.maximum ||
                         (parameter.minimum == -1 && parameter.maximum == -1)))
            continue;
        // The null default tells a missing key from an empty one: a missing key is skipped, an
        // empty value fails to parse and is refused.
        const wchar_t* text = file.ReadString(fileSection, parameter.name, nullptr);
        if (!text) continue;  // the node's default
        const std::wstring value = text;
        double number = 0.0;
        bool inRange = ParseSetting(value.c_str(), number);
        double minimum = parameter.minimum, maximum = parameter.maximum;
        if (inRange && choices) {
            inRange = false;
            // With choices 0, 1 and 2, "1.0" passes and "1.5" is refused, though it lies between
            // the smallest and the largest. Choice values are not subject to narrowing.
            for (int32_t c = 0; c < parameter.choiceCount; ++c)
                inRange |= parameter.choices[c].value == number;
        } else if (inRange) {
            // Narrowing happens before the comparison and changes local copies, so the refusal
            // reports the limits that were really applied and the metadata stays untouched.
            refuse.narrow(fileSection, parameter.name, minimum, maximum);
            inRange = number >= minimum && number <= maximum;  // false for NaN
        }
        if (!inRange) {
            refuse(fileSection, parameter, value, number, choices, minimum, maximum);
            // The loop goes on after a refusal, so one pass reports every bad value of the
            // section.
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool TessaroNode::CheckSettings() {
    MetaDataRepository* repository = GetMetaDataRepository();
    const ClassMetaData* type =
            repository && !typeName_.empty() ? repository->FindClass(typeName_.c_str()) : nullptr;
    // With no file or no registered class there is nothing to compare, and an earlier refusal is
    // lifted.
    if (!iniFile_ || !type) {
        refused_ = false;
        return true;
    }
    // Lets the free function CheckSection reach this node's protected virtual operations, so a
    // derived type's narrowing and event take effect.
    struct Refuse {
        TessaroNode& node;
        void narrow(const wchar_t* section, const wchar_t* key, double& minimum,
                    double& maximum) const {
            node.NarrowRange(section, key, minimum, maximum);
        }
        void operator()(const wchar_t* section, const ParameterMetaData& parameter,
                        const std::wstring& value, double number, bool choices, double minimum,
                        double maximum) const {
            const std::string where = plat::WideToUtf8(node.GetName()) + ": [" +
                                      plat::WideToUtf8(section) + "] " +
                                      plat::WideToUtf8(parameter.name) + "=" + plat::WideToUtf8(value);
            if (choices)
                TraceFormat("ERROR: %s is none of the key's choices; every image is rejected as "
                            "not inspected until the file (%S) is mended!",
                            where.c_str(), node.iniPath_.c_str());
            else
                TraceFormat("ERROR: %s lies outside %.17g to %.17g; every image is rejected as "
                            "not inspected until the file (%S) is mended!",
                            where.c_str(), minimum, maximum, node.iniPath_.c_str());
            // The number is not necessarily the whole text: for "12 mm" parsing has already stored
            // 12 before the rest made it fail, and for a text without a number it is 0.
            RaiseEvent(node.RefusalEvent(section, parameter.name, number));
        }
    } refuse{*this};

    bool ok = true;
    for (int32_t i = 0; i < type->GetSectionCount(); ++i) {
        const SectionMetaData* section = type->GetSection(i);
        // The &= evaluates CheckSection even when ok is already false; a short-circuiting && would
        // hide the refusals of later sections.
        if (section && section->name) ok &= CheckSection(*iniFile_, section->name, *section, refuse);
    }
    // Each instance of a repeatable section holds the parameters of its list's class. The
    // node reads the section that the key names whatever the key's value says, so the value
    // picks the class only when it names one of the list's own; otherwise every class of the
    // list is checked.
    for (int32_t i = 0; i < type->GetRepeatableSectionCount(); ++i) {
        const RepeatableSectionMetaData* list = type->GetRepeatableSection(i);
        if (!list || !list->name) continue;
        const int keys = iniFile_->GetKeyCount(list->name);
        for (int k = 0; k < keys; ++k) {
            const wchar_t* key = iniFile_->GetKeyName(list->name, k);
            if (!key) continue;
            // The key's name doubles as the name of the ini section that holds this instance's
            // parameters.
            const std::wstring instance = key;
            const wchar_t* value = iniFile_->ReadString(list->name, instance, L"");
            const std::wstring kindName = value ? value : L"";
            std::vector<const wchar_t*> kinds;
            for (int32_t t = 0; list->types && t < list->typeCount; ++t)
                if (list->types[t] && kindName == list->types[t]) kinds = {list->types[t]};
            // For a list of classes A and B, the value "B" checks B alone, while an unknown or
            // empty value checks the section against A and then B.
            if (kinds.empty())
                for (int32_t t = 0; list->types && t < list->typeCount; ++t)
                    if (list->types[t]) kinds.push_back(list->types[t]);
            for (const wchar_t* kind : kinds) {
                const ClassMetaData* instanceType = repository->FindClass(kind);
                for (int32_t j = 0; instanceType && j < instanceType->GetSectionCount(); ++j)
                    if (const SectionMetaData* section = instanceType->GetSection(j))
                        ok &= CheckSection(*iniFile_, instance.c_str(), *section, refuse);
            }
        }
    }
    // Reads refused_ before it is overwritten below, so the note appears on the change from
    // refused to accepted and not on every good save.
    if (ok && refused_.load())
        TraceFormat("NOTE: %S: the file's values are in range again; images are inspected.",
                    GetName());
    refused_ = !ok;
    return ok;
}

bool TessaroNode::LoadSettings() {
    // After a refusal the members keep the settings they had before.
    if (!CheckSettings()) return false;
    ReadSettings();
    return true;
}

void TessaroNode::NarrowRange(std::wstring_view, std::wstring_view, double&, double&) const {}

int32_t TessaroNode::RefusalEvent(std::wstring_view, std::wstring_view, double) const {
    return EVENT_PRODUCT_NOT_LOADED_COMPLETELY;
}

void TessaroNode::BetweenImages(const std::function<void()>& replace) {
    // Declared outside the if so that the lock, once taken, is held until replace has returned.
    // Locking comes before the wait; the other way round, a new image could enter the later stages
    // in between.
    std::optional<plat::CriticalSectionLock> hold;
    if (Pipe* pipe = owner_ ? owner_->GetPipe() : nullptr) {
        hold.emplace(pipe->GetLock());
        pipe->WaitForLaterStages();
    }
    replace();
}

void TessaroNode::OnIniFileChanged(IniFile*, void*) {
    bool read = false;
    BetweenImages([&] {
        if (!CheckSettings()) return;
        ReadSettings();
        // Falls back to the middle of the scale: a sensitivity of 120 becomes 50, while 0 and 100
        // are kept.
        if (sensitivity_ < 0.0 || sensitivity_ > 100.0) sensitivity_ = 50.0;
        // Applied after ReadSettings so that what a node type derives from the sensitivity is
        // based on the values just read.
        ApplySensitivity(sensitivity_);
        read = true;
    });
    // Runs after BetweenImages has released the pipe's lock, and not for a refused file, whose
    // settings were not taken over.
    if (read) NotifyGui();
}

void TessaroNode::ApplySensitivity(double) {}
void TessaroNode::CommitSensitivity() {}

void TessaroNode::ReadSettings() {
    if (!iniFile_) return;
    // A missing key reads as 0, so both switches default to off; any other number turns them on.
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
    // The image is marked before Process runs, so the marks hold even if the node's work ends
    // early. Without an owner there is no image to mark, but Process is still told that learning
    // is on.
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
    // Kept for the node and passed to the descriptions it holds at this moment.
    operatorIndex_ = index;
    for (PhysicalValueDescription* description : valueDescriptions_)
        description->SetOperatorIndex(index);
}

bool TessaroNode::StartAutoLearn(int32_t mode, void* context) {
    if (!enabled_) return false;
    // The two flags are set on either side of the hook on purpose of order: images already count
    // as learning images while OnStartAutoLearn prepares, but values, accept and cancel are
    // ignored until learning_ is set after it.
    autoLearnActive_ = true;
    learnMode_ = mode;
    // Resets the value of an earlier run, so GetLearnValue returns -1 until SetAutoLearnValue
    // supplies a new one.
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
    // The hook runs while both flags are still set, so images processed meanwhile keep their
    // no-reject mark. A second accept, or a cancel after it, finds learning_ false and does
    // nothing.
    OnAcceptAutoLearn(learnMode_);
    autoLearnActive_ = false;
    learning_ = false;
}

void TessaroNode::CancelAutoLearn() {
    if (!learning_) return;
    // Same order as in AcceptAutoLearn: the node type's hook finishes before images are judged
    // normally again.
    OnCancelAutoLearn(learnMode_);
    autoLearnActive_ = false;
    learning_ = false;
}

void TessaroNode::AddValueDescription(PhysicalValueDescription* description) {
    // Takes ownership. The set holds a pointer once, so adding the same description twice does not
    // lead to deleting it twice.
    if (description) valueDescriptions_.insert(description);
}

void TessaroNode::ClearValueDescriptions() {
    for (PhysicalValueDescription* description : valueDescriptions_) delete description;
    // The deleted pointers must leave the set at once, as SetOperatorIndex and
    // GetValueDescriptions would otherwise still reach them.
    valueDescriptions_.clear();
}

void TessaroNode::NotifyGui() {
    // Does nothing for a node whose owner was cleared or has no pipe.
    if (owner_ && owner_->GetPipe()) owner_->GetPipe()->ReprocessLatest();
}

void TessaroNode::ReportLostOutput() {
    if (Controller* controller = GetController()) controller->ReportIncomplete();
}
