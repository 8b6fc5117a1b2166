/*
 * Saves images to files on a background thread, so that the caller of SaveImage only builds names
 * and queues. SaveImage picks the entries that match an image, BuildPath names the file, and
 * QueueImageSave puts image and path into a fixed ring. Run sleeps until something waits, then
 * SaveWaiting takes the oldest place and SaveFile hands it to the writer. The ring, its counters
 * and the stop flag are shared under one lock, which is released during the write. A queued image
 * holds one reference, given back after writing or when it is dropped.
 */
#include "gui/repository/ImageSaveQueue.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "gui/repository/RepositoryDetail.h"
#include "imagefile/KQFFile.h"
#include "platform/file/File.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/ImageInfo.h"

ImageSaveQueue::ImageSaveQueue(Writer writer) : writer_(std::move(writer)) {
    // An empty writer selects the KQF writer, so SaveFile can call writer_ without a check.
    if (!writer_) writer_ = &ImageSaveQueue::WriteKqf;
}

ImageSaveQueue::~ImageSaveQueue() { Stop(); }

void ImageSaveQueue::Start() {
    // Ends an earlier thread first, because assigning to a std::thread that is still joinable
    // terminates the program.
    Stop();
    std::lock_guard guard(lock_);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void ImageSaveQueue::Run() {
    SetThreadName(CALLING_THREAD_ID, "Image Save Thread");
    std::unique_lock guard(lock_);
    for (;;) {
        data_.wait(guard, [this] { return stop_ || count_ > 0; });
        // Drains before looking at stop_, so images queued before a stop are still written. The
        // lock is held again on return, as the test of stop_ needs.
        SaveWaiting(guard);
        if (stop_) return;
    }
}

void ImageSaveQueue::Stop() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    data_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Without a thread (never started): what waits is written here, oldest first.
    std::unique_lock guard(lock_);
    SaveWaiting(guard);
}

void ImageSaveQueue::SaveWaiting(std::unique_lock<std::mutex>& guard) {
    while (count_ > 0) {
        // write_ is the next place to fill, so the oldest lies count_ places behind it; adding
        // kPlaces keeps the sum from going negative. With write_ 1 and count_ 3 the result is
        // kPlaces - 2.
        int oldest = (write_ - count_ + kPlaces) % kPlaces;
        ImageInfo* image = images_[oldest];
        std::wstring path = std::move(paths_[oldest]);
        // The place is emptied and the count lowered before unlocking, so QueueImageSave can reuse
        // it during the write and does not take it for an overrun.
        images_[oldest] = nullptr;
        --count_;
        guard.unlock();
        SaveFile(image, path);
        guard.lock();
    }
}

void ImageSaveQueue::SaveFile(ImageInfo* image, const std::wstring& path) {
    if (!writer_(image, path))
        TraceFormat("Error auto-saving KQF image file: '%S'. Is the path correct?", path.c_str());
    // Gives back the queue's reference whether or not the write succeeded; a failed image is
    // traced and not retried.
    image->Release();
}

void ImageSaveQueue::QueueImageSave(ImageInfo* image, const std::wstring& path) {
    image->AddRef();
    ImageInfo* dropped = nullptr;
    {
        std::lock_guard guard(lock_);
        // An occupied place at write_ means the ring is full and this is its oldest image. It
        // gives way to the new one, so the caller never waits for the disk.
        if (images_[write_]) {
            dropped = images_[write_];
            images_[write_] = nullptr;
            --count_;
            ++dropped_;
        }
        images_[write_] = image;
        paths_[write_] = path;
        write_ = (write_ + 1) % kPlaces;
        ++count_;
    }
    if (dropped) {
        TraceText("SaveImage Buffer overrun!!!");
        dropped->Release();
    }
    data_.notify_one();
}

int ImageSaveQueue::Waiting() {
    std::lock_guard guard(lock_);
    return count_;
}

uint64_t ImageSaveQueue::Dropped() {
    std::lock_guard guard(lock_);
    return dropped_;
}

std::wstring ImageSaveQueue::SafeBarcode(const std::wstring& barcode) {
    std::wstring out;
    for (size_t i = 0; i < barcode.size(); ++i) {
        wchar_t c = barcode[i];
        // A pair of dots becomes one underscore and a single dot stays: "a..b/c.d" gives
        // "a_b_c.d".
        if (c == L'.' && i + 1 < barcode.size() && barcode[i + 1] == L'.') {
            out += L'_';
            ++i;
        } else if (std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) {
            out += L'_';
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring ImageSaveQueue::BuildPath(int scheme, const std::wstring& folder,
                                       const std::wstring& barcode, const std::wstring& noRead,
                                       const SYSTEMTIME& st) {
    std::tm tm = repository_detail::CalendarOf(st);
    wchar_t t1[64], t2[64], ms[8];
    std::wcsftime(t1, 64, L"%d%m%Y_%H%M%S", &tm);
    std::wcsftime(t2, 64, L"%Y%m%d_%H%M%S", &tm);
    std::swprintf(ms, 8, L"%03d", st.wMilliseconds % 1000);
    std::wstring code = SafeBarcode(barcode);
    // Compares the raw barcode, since SafeBarcode may have changed characters that noRead
    // contains.
    bool noBarcode = barcode.empty() || barcode == noRead;
    switch (scheme) {
    case 0:
    case 2:
        if (noBarcode) return folder + L"NOREAD_" + t1 + L"_" + ms + L".kqf";
        if (scheme == 0) return folder + code + L".kqf";
        return folder + code + L"_" + t1 + L"_" + ms + L".kqf";
    case 1: return folder + t1 + L"_" + ms + L".kqf";
    case 3: return folder + t2 + L"_" + ms + L".kqf";
    case 4: return folder + t2 + L"_" + ms + L"_" + code + L".kqf";
    default: return folder + code + L".kqf";
    }
}

void ImageSaveQueue::SaveImage(ImageInfo* image, const std::vector<SaveImageEntry>& entries) {
    if (!image) return;
    image->AddRef();
    int bank = image->FindContainerOfKind3();
    bool hasReason = !image->GetRejectInfos().empty();
    for (const SaveImageEntry& e : entries) {
        // An entry applies when its bank equals the image's. The values -2 and -3 also match an
        // image without a bank (-1); further down, -2 keeps those without reject reasons and -3
        // those with them.
        if (!(e.rejectBank == bank || ((e.rejectBank == -2 || e.rejectBank == -3) && bank == -1)))
            continue;
        if (!e.enabled) continue;
        if (e.path.empty()) {
            TraceText("ERROR: No path defined for SaveImage!");
            continue;
        }
        if (e.directory.empty()) {
            TraceText("ERROR: No directory name defined for SaveImage!");
            continue;
        }
        if (e.rejectBank == -2 && hasReason) continue;
        if (e.rejectBank == -3 && !hasReason) continue;
        std::wstring folder = e.path + e.directory;
        std::error_code ec;  // one level; a failure shows when the file is written
        std::filesystem::create_directory(plat::NativePath(folder), ec);
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        SYSTEMTIME now;
        plat::GetLocalTime(now);
        QueueImageSave(image, BuildPath(e.imageName, folder, image->barcode, e.noRead, now));
    }
    image->Release();
}

bool ImageSaveQueue::WriteKqf(ImageInfo* image, const std::wstring& path) {
    KQFFile file;
    std::wstring text = image->GetContainerText();
    // The file is given pointers into text, so that string stays a local that outlives the call
    // and the save.
    if (!FillKQFFileFromImageInfo(image, &file, L"Auto-Save", image->productName.c_str(),
                                  image->imageText.c_str(), text.c_str()))
        return false;
    return file.Save(path) == 0;
}
