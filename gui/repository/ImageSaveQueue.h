#pragma once
// Automatic image saving: the rules choose, per new image, the entries that take it and a
// file name for each; a ring of 20 places hands the images to the "Image Save Thread", so
// the GUI thread never waits for the disk. A full ring drops the oldest waiting image.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/services/Repository.h"
#include "platform/time/Time.h"

class ImageInfo;

class ImageSaveQueue {
public:
    static constexpr int kPlaces = 20;
    // Writes one file; false when it could not be written.
    using Writer = std::function<bool(ImageInfo* image, const std::wstring& path)>;

    explicit ImageSaveQueue(Writer writer = {});
    ~ImageSaveQueue();
    ImageSaveQueue(const ImageSaveQueue&) = delete;
    ImageSaveQueue& operator=(const ImageSaveQueue&) = delete;

    void Start();
    // Ends the thread after it has written what is queued; writes what is left, oldest first.
    void Stop();
    // Queues the image once per entry that takes it.
    void SaveImage(ImageInfo* image, const std::vector<SaveImageEntry>& entries);
    void QueueImageSave(ImageInfo* image, const std::wstring& path);

    int Waiting();
    uint64_t Dropped();

    // The file path of one entry; folder ends in a separator. The barcode is made a plain
    // file name first: it never leads out of the folder.
    static std::wstring BuildPath(int scheme, const std::wstring& folder,
                                  const std::wstring& barcode, const std::wstring& noRead,
                                  const SYSTEMTIME& local);
    static std::wstring SafeBarcode(const std::wstring& barcode);
    // The KQF file of the image with "Auto-Save" as its first header text.
    static bool WriteKqf(ImageInfo* image, const std::wstring& path);

private:
    void Run();
    // Writes what waits, oldest first, the lock left while each file is written.
    void SaveWaiting(std::unique_lock<std::mutex>& guard);
    void SaveFile(ImageInfo* image, const std::wstring& path);

    Writer writer_;
    std::mutex lock_;
    std::condition_variable data_;
    ImageInfo* images_[kPlaces] = {};
    std::wstring paths_[kPlaces];
    int write_ = 0, count_ = 0;
    bool stop_ = false;
    uint64_t dropped_ = 0;
    std::thread thread_;
};
