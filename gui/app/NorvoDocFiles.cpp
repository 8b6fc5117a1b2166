// A lane document's image as an image file: saved from the shown image, loaded into the
// lane's pipe as a new object image.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Base/Trace.h"
#include "gui/app/AppShell.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/screens/viewers/ImageFileDlgs.h"
#include "gui/app/NorvoDoc.h"
#include "gui/services/Repository.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

// One reference on an object image, given back on every way out.
struct ImageReference {
    // May be null; the constructor and destructor then both skip the count, so a guard on nothing
    // is valid.
    ImageInfo* image;
    explicit ImageReference(ImageInfo* i) : image(i) {
        if (image) image->AddRef();
    }
    ~ImageReference() {
        if (image) image->Release();
    }
    // A copy would give back the same reference twice, so the guard stays where it was made.
    ImageReference(const ImageReference&) = delete;
    ImageReference& operator=(const ImageReference&) = delete;
};

// Gives the owner window for the dialogs here. It is null as soon as one link of the chain,
// application, shell or frame, is absent.
CWnd* MainFrameWnd() {
    CNorvoAppDocs* app = GetAppDocs();
    AppShell* shell = app ? app->GetShell() : nullptr;
    return shell ? shell->GetMainFrame() : nullptr;
}

}  // namespace

// Turns a result of SaveKQFFile or LoadKQFFile into its name. Two number ranges meet here: small
// codes index the table, and codes from 0x10000000 up, which the load passes on from the file
// class, go through the switch. Zero and unknown codes give an empty text.
std::wstring CNorvoDoc::KqfResultName(int32_t code) {
    // The code itself is the index, so the order must follow the code values and there must be an
    // entry for each value up to KQF_CANCEL, the bound tested below.
    static const wchar_t* const names[] = {L"",
                                           L"ERROR_KQF_IMAGE_INFO",
                                           L"ERROR_KQF_NOT_CREATED",
                                           L"ERROR_KQF_WRITEINIT_FAILED",
                                           L"ERROR_KQF_WRITE_FAILED",
                                           L"ERROR_KQF_OUTOFMEMORY",
                                           L"ERROR_KQF_NO_PATH",
                                           L"ERROR_KQF_READ_INFO",
                                           L"ERROR_KQF_LOAD_FAILED",
                                           L"ERROR_KQF_MEMORY",
                                           L"ERROR_KQF_TO_MANY_VIEWS",
                                           L"ERROR_KQF_NO_GUIIF",
                                           L"ERROR_KQF_NO_TESSARO",
                                           L"ERROR_KQF_CANCEL"};
    if (code >= 0 && code <= KQF_CANCEL) return names[code];
    switch (static_cast<uint32_t>(code)) {
    case 0x10000000: return L"FAIL_INVALID_PARAMETER_KQF";
    case 0x10010000: return L"FAIL_ALLOCATION_KQF";
    case 0x10020000: return L"FAIL_FILE_OPEN_KQF";
    case 0x10030000: return L"FAIL_FILE_CORRUPT_KQF";
    case 0x10040000: return L"FAIL_COMPRESSION_KQF";
    default: return L"";
    }
}

// Takes one of three ways: the dialog asks for a path, or a running feed gets the image, or the
// given path is written. Empty reject and description texts are filled from the image first, so
// the dialog opens with them and the user may change them.
int32_t CNorvoDoc::SaveKQFFile(bool dialog, std::wstring path, std::wstring reject,
                               std::wstring description) {
    if (!image_) return KQF_IMAGE_INFO;
    // Keeps the image alive while the dialog is open, since messages are still handled then and
    // image_ may be exchanged. From here on only the held image is used.
    ImageReference held(image_);
    std::wstring customer, product;
    if (GuiCore* core = GetGuiCore()) {
        // Held just for reading the name, and released before the dialog waits for the user.
        plat::CriticalSectionLock guard(core->GetCoreLock());
        customer = core->GetSystemRecord().GetName();
    }
    product = GetProductName();
    if (reject.empty()) reject = held.image->imageName;
    if (description.empty()) description = held.image->GetContainerText();
    if (dialog) {
        // The toolkit's dialog leaves the working folder as it was.
        CDlgImageSave save(L"KQF", L"", 0, OFN_OVERWRITEPROMPT, L"Norvo KQF Files (*.kqf)|*.kqf||",
                           MainFrameWnd());
        save.customer = customer;
        save.product = product;
        save.reject = reject;
        save.description = description;
        const intptr_t answer = save.DoModal();
        // DoModal answers -1 when the dialog could not be made at all, which is told apart from a
        // user who cancels.
        if (answer == -1) return KQF_NOT_CREATED;
        if (answer != IDOK) return KQF_CANCEL;
        // The user's choices replace all the values passed in, the path included.
        path = save.GetPathName();
        customer = save.customer;
        product = save.product;
        reject = save.reject;
        description = save.description;
    } else if (TraceFeed* feed = TraceFeed::GetInstance(); feed && feed->Running()) {
        // A running feed comes before the path: a path passed without the dialog is then not
        // written.
        return SendKQFFile(*feed, held.image, customer, product, reject, description);
    } else if (path.empty()) {
        // With no feed and no path there is nowhere to save to, and that counts as success.
        // SaveDocImageToRepository calls with an empty path and so depends on it.
        return KQF_SUCCESS;
    }
    KQFFile file;
    if (!FillKQFFileFromImageInfo(held.image, &file, customer.c_str(), product.c_str(),
                                  reject.c_str(), description.c_str()))
        return KQF_WRITEINIT_FAILED;
    if (file.Save(std::wstring_view(path)) != 0) {
        TraceText("CNorvoFrame: SaveKQFFile: Failed to write KQF-file");
        return KQF_WRITE_FAILED;
    }
    return KQF_SUCCESS;
}

// Builds the file in memory in two passes, first for the size and then for the bytes, and hands
// them to the feed. sendBuffer_ is kept between calls and only grows, except when memory runs out.
int32_t CNorvoDoc::SendKQFFile(TraceFeed& feed, const ImageInfo* image,
                               const std::wstring& customer, const std::wstring& product,
                               const std::wstring& reject, const std::wstring& description) {
    KQFFile file;
    if (!FillKQFFileFromImageInfo(image, &file, customer.c_str(), product.c_str(), reject.c_str(),
                                  description.c_str()))
        return KQF_WRITEINIT_FAILED;
    size_t size = 0;
    // Without a buffer this call only yields the number of bytes needed.
    if (file.SaveToMemory(nullptr, size) != 0) return KQF_WRITE_FAILED;
    if (size > sendBuffer_.size()) {
        // Grown with room to spare, so the next images of about this size fit.
        std::vector<uint8_t> grown;
        try {
            // A file of 1,000,000 bytes makes a buffer of 1,250,000. A fresh vector is used
            // because the old bytes need not be copied.
            grown.resize(size + size / 4);
        } catch (const std::bad_alloc&) {
            // Gives the old buffer back as well, so memory is freed and the next call starts from
            // an empty one.
            sendBuffer_ = std::vector<uint8_t>();
            return KQF_OUTOFMEMORY;
        }
        sendBuffer_.swap(grown);
    }
    if (sendBuffer_.empty()) return KQF_OUTOFMEMORY;
    // Goes in as the room available and comes out as the bytes written. Only that many are sent,
    // not the spare room behind them.
    size_t length = sendBuffer_.size();
    if (file.SaveToMemory(sendBuffer_.data(), length) != 0) return KQF_WRITE_FAILED;
    feed.SendSavedImage(TraceFeed::MachineUuid(), laneId_, setupId_, productId_, sendBuffer_.data(),
                        static_cast<int32_t>(length));
    return KQF_SUCCESS;
}

// Reads the whole file first, then sizes one object image for the views used, copies the pixels
// and enters it into the pipe. Errors of the file class are returned unchanged, beside the KQF
// codes.
int32_t CNorvoDoc::LoadKQFFile(const std::wstring& path) {
    if (path.empty()) return KQF_NO_PATH;
    KQFFile file;
    char barcode[64] = {};
    char rejectCode[64] = {};
    if (const int32_t error = file.ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, barcode, rejectCode))
        return error;
    if (const int32_t error = file.Load(std::wstring_view(path))) return error;
    // Takes no more views than the lane has, and counts a lane without views as one. A file of 4
    // views in a lane of 2 loads the first 2.
    const int views = std::min(file.GetViewCount(), std::max(1, viewCount_));
    int xDim = 0, yDim = 0, xOffset = 0, yOffset = 0;
    for (int v = 0; v < views; ++v) {
        const KQFBlockHeader& block = file.GetBlockHeader(0, v);
        // Sizes and offsets get their maxima separately, so their sum holds every view. Widths 800
        // at offset 10 and 700 at offset 50 give 850 columns, where 810 would just do.
        xDim = std::max<int>(xDim, block.XDim);
        yDim = std::max<int>(yDim, block.YDim);
        xOffset = std::max<int>(xOffset, block.XOffset);
        yOffset = std::max<int>(yOffset, block.YOffset);
    }
    // Also catches a file without views, for which the loop above did not run.
    if (xDim == 0 || yDim == 0) return KQF_READ_INFO;
    GuiCore* core = GetGuiCore();
    TessaroResourceServer* pools = core ? core->GetResourceServer() : nullptr;
    // Judged by the first view alone; a later view lacking its second layer ends the load in the
    // copy loop.
    const bool twoEnergies = file.GetLayer(1, 0) != nullptr;
    ImageInfo* made = pools ? pools->GetImageInfoWithImages(views, xDim + xOffset, yDim + yOffset,
                                                            twoEnergies ? 2 : 1, true)
                            : nullptr;
    if (!made) return KQF_IMAGE_INFO;
    // The guard must add its reference before the one from the pool is released, or the count
    // could reach zero in between.
    ImageReference image(made);
    made->Release();  // the reference is the guard's now
    image.image->barcode = plat::Utf8ToWide(barcode);
    // UpdateTitle shows this name, so a loaded image is titled with its path.
    image.image->imageName = path;
    const bool lineOffsets = file.GetVersion() >= 401;
    for (int v = 0; v < views; ++v) {
        ImageData* data = image.image->GetImage(v);
        const KQFBlockHeader& block = file.GetBlockHeader(0, v);
        if (!data) return KQF_MEMORY;
        // The corners are inclusive, hence the -1: offset 10 with 800 columns covers 10 to 809.
        data->SetRegion(block.XOffset, block.YOffset, block.XOffset + block.XDim - 1,
                        block.YOffset + block.YDim - 1);
        data->pixelOffset = lineOffsets ? block.LineOffset : 0;
        const size_t width = data->GetWidth();
        for (int layer = 0; layer < (twoEnergies ? 2 : 1); ++layer) {
            const uint16_t* source = file.GetLayer(layer, v);
            uint16_t* target = data->GetLayer(static_cast<uint32_t>(layer));
            if (!source || !target) return KQF_MEMORY;
            // Source rows lie XDim apart, target rows a full image width apart, so each row is
            // copied by itself. With width 850, YOffset 5 and XOffset 10, the first row starts at
            // element 4260.
            for (int y = 0; y < block.YDim; ++y)
                std::memcpy(target + (static_cast<size_t>(block.YOffset) + y) * width +
                                    block.XOffset,
                            source + static_cast<size_t>(y) * block.XDim,
                            block.XDim * sizeof(uint16_t));
        }
    }
    if (!core) return KQF_NO_TESSARO;
    // Taken only now, so reading and copying run without the lock. On return it is released before
    // the image guard gives back its reference.
    plat::CriticalSectionLock guard(core->GetCoreLock());
    GuiIfc* gui = GetGuiProcessor();
    if (!gui) return KQF_NO_GUIIF;
    gui->EnterImage(image.image);
    return KQF_SUCCESS;
}

void CNorvoDoc::OpenKQFFile() {
    CImageOpenDlg open(L"kqf", L"", OFN_EXPLORER | OFN_SHOWHELP,
                       L"KQF Files (*.kqf)|*.kqf|All Files (*.*)|*.*||", MainFrameWnd());
    if (open.DoModal() != IDOK) return;
    const std::wstring ext = open.GetFileExt();
    // The second filter lets the user pick other files. They are dropped here without a message.
    if (ext != L"kqf" && ext != L"KQF") return;
    const int32_t result = LoadKQFFile(open.GetPathName());
    if (result == KQF_SUCCESS) return;
    // A code without a name leaves only the first sentence in the box.
    const std::wstring text = L"Error loading KQF file.\n\n" + KqfResultName(result);
    CNorvoAppDocs* app = GetAppDocs();
    if (AppShell* shell = app ? app->GetShell() : nullptr)
        shell->ShowMessageBox(L"", text, MB_OK | MB_ICONERROR);
}

// Stores the shown image in the repository, then offers it to the feed through SaveKQFFile. The
// return value tells about the repository alone.
bool SaveDocImageToRepository(CNorvoDoc& doc, const std::function<void()>& onStored) {
    ImageInfo* image = doc.GetCurrentImage();
    // This notice stays when the document has no image; otherwise one of the two below replaces
    // it.
    std::wstring notice = ui::LoadStringRes(3254);
    bool stored = false;
    if (image) {
        Repository* repository = Repository::GetInstance();
        stored = repository && repository->StoreImage(doc.GetLaneId(), doc.GetSetupId(),
                                                      doc.GetProductId(), image);
        notice = ui::LoadStringRes(stored ? 3249 : 3250);
    }
    // Runs before the notice and only after a successful store; an empty function is allowed.
    if (stored && onStored) onStored();
    doc.ShowNotice(notice);
    doc.SaveKQFFile(false, L"", L"", L"");
    doc.ShowNotice(notice);
    return stored;
}
