// The commands the core, the GUI and the plant interfaces send to a lane, and the setup
// clipboard and import of the configuration editor.
#include <cstring>
#include <memory>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/Module.h"
#include "MetaData/ModuleCopy.h"
#include "MetaData/ProcessStatics.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/stages/CallbackProcessor.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"

namespace {

// The editor's clipboard block: the path of the copied file and its type text.
constexpr size_t kPathChars = 260;
constexpr size_t kTypeChars = 128;
// Copying writes exactly this many bytes, (260 + 128) * 2, and pasting refuses a block with fewer.
constexpr size_t kBlockBytes = (kPathChars + kTypeChars) * sizeof(char16_t);  // 776

// The format is registered on the first call and the id kept in a local static, so copying and
// pasting use the same one.
uint32_t ModuleFormat() {
    static const uint32_t format =
            plat::RegisterClipboardFormat(plat::WideToUtf8(kModuleClipboardFormatName));
    return format;
}

// Clipboard opened for the scope.
class OpenedClipboard {
public:
    // The result of the open is kept because the destructor may only close a clipboard that this
    // object really opened.
    OpenedClipboard() : open_(plat::OpenClipboard(nullptr)) {}
    ~OpenedClipboard() {
        if (open_) plat::CloseClipboard();
    }
    bool IsOpen() const { return open_; }

private:
    bool open_;
};

}  // namespace

// With a setup switch the index picks one of its pipes; with a single product pipe only index 0
// names it. The result can be null, so the methods built on this one test it before use.
Pipe* Lane::GetPipe(unsigned i) const {
    if (setupSwitch_) return setupSwitch_->GetPipe(i);
    return i == 0 ? productPipe_ : nullptr;
}

int Lane::GetPipeCount() const {
    if (productPipe_) return 1;
    return setupSwitch_ ? static_cast<int>(setupSwitch_->GetPipeCount()) : 0;
}

Operator* Lane::GetOperator(unsigned op, unsigned s) const {
    Pipe* pipe = GetPipe(s);
    ImageProcessor* processor = pipe ? pipe->GetImageProcessor() : nullptr;
    // An index at or past the operator count gives null, as does a lane without a pipe or image
    // processor.
    if (!processor || op >= static_cast<unsigned>(processor->GetOperatorCount())) return nullptr;
    return processor->GetOperator(static_cast<int32_t>(op));
}

int Lane::GetNodeCount(unsigned s) const {
    // A product pipe takes precedence here, and then s is ignored; s matters only when the setup
    // switch supplies the pipe.
    Pipe* pipe = productPipe_ ? productPipe_ : (setupSwitch_ ? setupSwitch_->GetPipe(s) : nullptr);
    ImageProcessor* processor = pipe ? pipe->GetImageProcessor() : nullptr;
    return processor ? processor->GetOperatorCount() : 0;
}

plat::EventObject* Lane::GetPipeResetEvent(unsigned s) const {
    Pipe* pipe = setupSwitch_ ? setupSwitch_->GetPipe(s) : productPipe_;
    // The caller gets a pointer to the event the pipe hands out by reference, so it owns nothing
    // and must not delete it.
    return pipe ? &pipe->GetResetEvent() : nullptr;
}

bool Lane::ResetPipe(unsigned s) {
    if (setupSwitch_) {
        if (Pipe* pipe = setupSwitch_->GetPipe(s)) pipe->RequestReset();
    } else if (productPipe_) {
        productPipe_->RequestReset();
    }
    // The reset itself runs on the loop's thread: this signal makes the queue's Get return
    // ResetRequested, and RunLoop then resets the pipes that have a request pending. The request
    // therefore has to be set before the signal, or the loop could wake and find nothing to reset.
    fifo_.SignalReset();
    return true;
}

bool Lane::ResetPipeByObject(Pipe* pipe) {
    if (setupSwitch_) {
        for (unsigned i = 0; i < setupSwitch_->GetPipeCount(); ++i) {
            // The pointer is compared before it is used, so one that matches none of the switch's
            // pipes is not followed. The signal below is sent either way.
            if (setupSwitch_->GetPipe(i) == pipe) {
                pipe->RequestReset();
                break;
            }
        }
    } else if (productPipe_) {
        productPipe_->RequestReset();
    }
    fifo_.SignalReset();
    return true;
}

void Lane::SetImageMode(int mode) {
    // RunLoop holds the same lock while an image enters its pipe, so the mode changes between two
    // such entries and not in the middle of one.
    plat::CriticalSectionLock guard(pipeSwitchLock_);
    const int count = setupSwitch_ ? static_cast<int>(setupSwitch_->GetPipeCount()) : 0;
    for (int i = 0; i < count; ++i)
        if (Pipe* pipe = setupSwitch_->GetPipe(static_cast<unsigned>(i))) pipe->SetImageMode(mode);
    if (productPipe_) productPipe_->SetImageMode(mode);
}

void Lane::SetPipeName(const char* text) {
    if (productPipe_) productPipe_->SetName(text ? text : "");
}

bool Lane::IsRejectNextPending() const {
    return productPipe_ && productPipe_->IsRejectNextPending();
}

void Lane::CancelRejectNext() {
    if (productPipe_) productPipe_->ClearRejectNext();
}

namespace {
// Gives null for a missing pipe as well as for a callback stage of another type; adding and
// removing a client both treat that as failure.
CallbackProcessor* CallbackStage(Pipe* pipe) {
    return pipe ? dynamic_cast<CallbackProcessor*>(pipe->GetCallbackProcessor()) : nullptr;
}
}  // namespace

ClientCallbackWorker* Lane::AddClientCallback(unsigned setup, ClientCallbackFn callback,
                                              int32_t keepAll, void* context) {
    CallbackProcessor* stage = CallbackStage(GetPipe(setup));
    return stage ? stage->AddClient(callback, keepAll, context) : nullptr;
}

bool Lane::RemoveClientCallback(unsigned setup, ClientCallbackWorker* worker,
                                std::shared_ptr<plat::Thread>& thread) {
    CallbackProcessor* stage = CallbackStage(GetPipe(setup));
    return stage && stage->DetachClient(worker, thread);
}

void Lane::SetValidation(bool on, const std::wstring& name, int number) {
    {
        // The loop copies name and number under this lock, so an image cannot get the name of one
        // validation and the number of another.
        std::lock_guard<std::mutex> guard(settingsLock_);
        validationName_ = name;
        validationNumber_ = number;
    }
    // Set after the name and number, so an image stamped once validation is switched on already
    // finds the new values.
    validationOn_ = on;
    testMark_ = on;
}

void Lane::StartImageSaving(const std::wstring& folder, const std::wstring& prefix,
                            const std::wstring& suffix) {
    std::wstring stored = folder;
    // ImageFileName joins folder and prefix without a separator, so the folder must end in one:
    // "D:\img" is stored as "D:\img\" and prefix "A_" then gives "D:\img\A_...".
    if (stored.empty() || stored.back() != L'\\') stored.push_back(L'\\');
    if (!plat::IsDirectory(stored) && !plat::CreateDirectories(stored))
        TraceFormat("ERROR: Lane: Could not create the image folder '%S'!", stored.c_str());
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        imageFolder_ = stored;
        imagePrefix_ = prefix;
        imageSuffix_ = suffix;
    }
    // Raised last: ServeOutputs tests this flag before a file name is built, and by then the three
    // texts must be in place. A folder that could not be created is only traced; saving is
    // switched on all the same.
    imageSaving_ = true;
}

void Lane::StopImageSaving() {
    // The flag drops before the texts are cleared, so outputs that start from here on skip saving.
    imageSaving_ = false;
    std::lock_guard<std::mutex> guard(settingsLock_);
    imageFolder_.clear();
    imagePrefix_.clear();
    imageSuffix_.clear();
}

void Lane::SetAcquisitionEnabled(bool on) {
    // A start withdraws a stop that no block has carried out yet: otherwise the next block
    // would still stop the lane that was just started.
    if (on) stopRequested_ = false;
    // Without an acquisition there is nothing to start or stop, and no stop request is left
    // behind.
    if (!acquisition_) return;
    // A start takes effect at once, while a stop is only noted here and left for a block to carry
    // out.
    if (on)
        acquisition_->SetEnabled(true);
    else
        stopRequested_ = true;
}

// ---------------------------------------------------------------------------------------
// Setup clipboard

bool Lane::CopySetupToClipboard(unsigned i) {
    // An index above INT32_MAX would turn negative in the cast on the next line.
    if (i > static_cast<unsigned>(INT32_MAX)) return false;
    return PutSetupOnClipboard(SetupPath(static_cast<int>(i)));
}

bool Lane::PasteSetup(const std::wstring& name) { return PasteSetupInto(folder_ + laneFileName_, name); }

bool Lane::ImportStandardSetup(unsigned i, const std::wstring& name) {
    return ImportStandardSetupInto(folder_ + laneFileName_, i, name);
}

bool Lane::PutSetupOnClipboard(const std::wstring& path) {
    if (path.empty()) return false;
    // A cut path would paste some other file: a path that does not fit is refused.
    if (plat::WideToUtf16(path).size() >= kPathChars) {
        // The limit is 259 UTF-16 units, since the 260th place of the field is kept for the
        // terminator. Units are counted rather than characters, so a character written as a
        // surrogate pair takes two.
        TraceFormat("ERROR: CopySetupToClipboard: Path '%S' is longer than %d characters! Not "
                    "copied.",
                    path.c_str(), static_cast<int>(kPathChars - 1));
        return false;
    }
    // Zeroed in full because the whole block goes to the clipboard: the unused rest of both fields
    // then holds zeros instead of old stack contents.
    char16_t block[kPathChars + kTypeChars] = {};
    plat::WideToField(path, block, kPathChars);
    plat::WideToField(L"Setup", block + kPathChars, kTypeChars);
    OpenedClipboard clipboard;
    if (!clipboard.IsOpen() || !plat::EmptyClipboard()) return false;
    return plat::SetClipboardData(ModuleFormat(), block, kBlockBytes);
}

bool Lane::PasteSetupInto(const std::wstring& laneFile, const std::wstring& name) {
    std::vector<uint8_t> data;
    {
        // The scope closes the clipboard as soon as the bytes are copied out, so other programs
        // are not kept from it during the path checks and the copying of the branch.
        OpenedClipboard clipboard;
        if (!clipboard.IsOpen() || !plat::GetClipboardData(ModuleFormat(), data)) return false;
    }
    // The memcpy below reads a fixed 776 bytes, so a shorter block must be refused first. A longer
    // one is accepted and its surplus ignored.
    if (data.size() < kBlockBytes) return false;
    char16_t block[kPathChars + kTypeChars];
    std::memcpy(block, data.data(), kBlockBytes);
    const std::wstring path = plat::FieldToWide(block, kPathChars);
    const std::wstring type = plat::FieldToWide(block + kPathChars, kTypeChars);
    if (path.empty() || type.empty() || type != L"Setup") return false;
    // A block may come from anywhere: only setups of this configuration or of the standard
    // setup repository are copied in, every file of their branch inside that folder.
    const std::wstring configuration = GetIniManager()->NormalizePath(L"");
    const std::wstring standard = GetStandardSetupFile();
    // With no standard setup file the repository stays empty, inRepository is then false, and only
    // the configuration folder is accepted.
    const std::wstring repository = standard.empty() ? std::wstring() : plat::DirectoryOf(standard);
    const bool inRepository = !repository.empty() && plat::IsInsideFolder(repository, path);
    std::wstring offending;
    if (!plat::IsInsideFolder(configuration, path) && !inRepository) {
        TraceFormat("ERROR: Lane: Setup '%S' on the clipboard lies outside the configuration "
                    "folder! Not pasted.",
                    path.c_str());
        return false;
    }
    // The first test covered only the setup's own path; this one follows the files its branch
    // names. A path inside both folders is held to the repository and its stricter-named relative
    // rule.
    if (!modules::BranchStaysInside(L"Setup", path, inRepository ? repository : configuration,
                                    inRepository ? modules::SourceRule::RelativeInsideFolder
                                                 : modules::SourceRule::InsideFolder,
                                    &offending)) {
        TraceFormat("ERROR: Lane: Setup '%S' on the clipboard names '%S' outside its folder! Not "
                    "pasted.",
                    path.c_str(), offending.c_str());
        return false;
    }
    return CreateSetupFrom(laneFile, path, name);
}

bool Lane::ImportStandardSetupInto(const std::wstring& laneFile, unsigned i,
                                   const std::wstring& name) {
    const std::wstring standard = GetStandardSetupFile();
    const size_t slash = standard.rfind(L'\\');
    if (standard.empty() || slash == std::wstring::npos) return false;
    // The trailing backslash is kept so that a relative entry can simply be appended:
    // "D:\Std\List.ini" gives "D:\Std\", and the entry "A\A.ini" becomes "D:\Std\A\A.ini".
    const std::wstring folder = standard.substr(0, slash + 1);
    IniFile* repository = GetIniManager()->OpenFile(standard);
    if (!repository) return false;
    const int keys = repository->GetKeyCount(L"Setup");
    // Stays empty when i is past the last key. That case is refused only after ReleaseFile, so the
    // opened file is released on that path too.
    std::wstring value;
    if (i < static_cast<unsigned>(keys))
        value = repository->ReadString(L"Setup",
                                       repository->GetKeyName(L"Setup", static_cast<int>(i)), L"");
    GetIniManager()->ReleaseFile(standard);
    if (value.empty()) return false;
    // A leading backslash, which includes network paths, or a colon as second character counts as
    // absolute. Such an entry is not joined to the folder but must still lie inside it to pass the
    // test below.
    const bool absolute = value[0] == L'\\' || (value.size() > 1 && value[1] == L':');
    const std::wstring path = absolute ? value : folder + value;
    std::wstring offending;
    if (!plat::IsInsideFolder(folder, path) ||
        !modules::BranchStaysInside(L"Setup", path, folder,
                                    modules::SourceRule::RelativeInsideFolder, &offending)) {
        // When the setup's own path fails the first test, offending is still empty and the message
        // names that path instead.
        TraceFormat("ERROR: Lane: Standard setup '%S' lies outside the setup repository '%S'! Not "
                    "imported.",
                    offending.empty() ? path.c_str() : offending.c_str(), folder.c_str());
        return false;
    }
    return CreateSetupFrom(laneFile, path, name);
}

// Pasting and importing both end here, after their folder checks; this method does not repeat
// them, so a new caller has to check sourcePath itself.
bool Lane::CreateSetupFrom(const std::wstring& laneFile, const std::wstring& sourcePath,
                           const std::wstring& name) {
    Module lane(L"Lane", laneFile.c_str(), false);
    if (!lane.GetFile()) return false;
    // What a copy cut off before left behind goes first.
    modules::RemoveStaleCopies(lane);
    // Named before it is listed: the lane never lists a copy under its source's name.
    std::unique_ptr<Module> setup(modules::CopyBranchInto(
            lane, L"Setup", sourcePath, [&name](Module& copy) {
                IniFile* setupFile = copy.GetFile();
                if (!setupFile) return false;
                setupFile->WriteString(L"Setup", L"Name", name, true);
                // With exactly one product, that product takes the setup's name as well. With none
                // or several, the products are left as copied, since one name could not tell them
                // apart.
                if (copy.GetKeyCount(L"Product") == 1) {
                    std::unique_ptr<Module> product(copy.GetSubModule(L"Product", 0));
                    if (!product || !product->GetFile()) return false;
                    product->GetFile()->WriteString(L"Product", L"Name", name, true);
                    if (!product->Save()) return false;
                }
                return copy.Save();
            }));
    // Without a finished copy the method leaves before the lane file is written.
    if (!setup) return false;
    // The records of the lane (and the lane itself) learn of the new setup, on this thread.
    lane.GetFile()->WriteFile(true, nullptr);
    return true;
}
