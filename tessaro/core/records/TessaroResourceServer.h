#pragma once
// Owner of every record pool of the process. Sizes the pools, assembles object images with
// one image per view and logs at destruction how many records of each kind were needed.
#include <atomic>
#include <cstdint>

#include "tessaro/core/records/ImageResourceServer.h"
#include "tessaro/core/records/RecordResourceServers.h"
#include "tessaro/core/records/SetupImage.h"

class TessaroResourceServer {
public:
    TessaroResourceServer();
    virtual ~TessaroResourceServer();
    TessaroResourceServer(const TessaroResourceServer&) = delete;
    TessaroResourceServer& operator=(const TessaroResourceServer&) = delete;

    // count -1: the configured count; layers -1: the current layers. The pixel memory of
    // the pool is limited to 16 GiB.
    void ReserveImages(int count, int width, int lines, int layers);
    // Makes the pooled images at least this large; they never shrink through this call.
    void ReserveImages(int width, int lines);
    void ReserveImageInfos(int count, int imagesPerObject);
    void ReserveRejectInfos(int count);
    void ReserveObjectInfos(int count);
    void ReserveDecoratedObjectInfos(int count);
    void ReserveObjectInfoLists(int count);
    void ReserveDisplayInfos(int count);
    void ReserveBottomContours(int count);
    void ReserveResultInfos(int count);
    void ReserveInfoContainers(int count);
    void ReserveStatisticInfos(int count);

    ImageData* GetImage(bool clear);
    ImageData* GetImageLike(const ImageData& model, bool clear);
    // For a caller that writes every pixel of every layer (ImageResourceServer).
    ImageData* GetImageLikeToFill(const ImageData& model);
    // An object image with one pooled image per view, or none; never half filled.
    ImageInfo* GetImageInfo(bool clear);
    // count above 0 is raised to at least the views per object; 0 or less: no images.
    ImageInfo* GetImageInfoWithImages(int count, int width, int lines, int layers, bool clear);
    RejectInfo* GetRejectInfo() { return rejectInfos_.GetRejectInfo(); }
    ObjectInfo* GetObjectInfo() { return objectInfos_.GetObjectInfo(); }
    DecoratedObjectInfo* GetDecoratedObjectInfo() { return decoratedObjectInfos_.GetObjectInfo(); }
    DisplayInfo* GetDisplayInfo() { return displayInfos_.GetDisplayInfo(); }
    BottomContour* GetBottomContour() { return bottomContours_.GetBottomContour(); }
    ObjectInfoList* GetObjectInfoList() { return objectInfoLists_.GetObjectInfoList(); }
    ResultInfo* GetResultInfo() { return resultInfos_.GetResultInfo(); }
    InfoContainer* GetInfoContainer() { return infoContainers_.GetInfoContainer(); }
    StatisticInfo* GetStatisticInfo() { return statisticInfos_.GetStatisticInfo(); }
    // A set-up image over the image (reference taken), ready for ImageData::AddSetupImage.
    SetupImage* GetSetupImage(ImageData* image) { return setupImages_.GetSetupImage(image); }

    int GetImageWidth() const { return imageWidth_; }
    int GetImageLines() const { return imageLines_; }
    int GetImageLayers() const { return imageLayers_; }
    int GetImagesPerObject() const { return imagesPerObject_; }
    // Views per object of the images that GetImageInfo assembles from now on.
    void SetImagesPerObject(int count) { imagesPerObject_ = count; }

    // The pools, for their counters.
    ImageResourceServer& Images() { return images_; }
    ImageInfoResourceServer& ImageInfos() { return imageInfos_; }
    RejectInfoResourceServer& RejectInfos() { return rejectInfos_; }
    ObjectInfoResourceServer& ObjectInfos() { return objectInfos_; }
    DecoratedObjectInfoResourceServer& DecoratedObjectInfos() { return decoratedObjectInfos_; }
    DisplayInfoResourceServer& DisplayInfos() { return displayInfos_; }
    BottomContourResourceServer& BottomContours() { return bottomContours_; }
    ObjectInfoListResourceServer& ObjectInfoLists() { return objectInfoLists_; }
    ResultInfoResourceServer& ResultInfos() { return resultInfos_; }
    InfoContainerResourceServer& InfoContainers() { return infoContainers_; }
    StatisticInfoResourceServer& StatisticInfos() { return statisticInfos_; }
    SetupImageResourceServer& SetupImages() { return setupImages_; }

private:
    ImageInfo* AssembleImageInfo(int count, int width, int lines, int layers, bool clear,
                                 bool pooledGeometry);

    ImageResourceServer images_;
    ImageInfoResourceServer imageInfos_;
    RejectInfoResourceServer rejectInfos_;
    ObjectInfoResourceServer objectInfos_;
    DecoratedObjectInfoResourceServer decoratedObjectInfos_;
    DisplayInfoResourceServer displayInfos_;
    BottomContourResourceServer bottomContours_;
    ObjectInfoListResourceServer objectInfoLists_;
    ResultInfoResourceServer resultInfos_;
    InfoContainerResourceServer infoContainers_;
    StatisticInfoResourceServer statisticInfos_;
    // Last, so it goes first: set-up images still attached then delete themselves.
    SetupImageResourceServer setupImages_;

    std::atomic<int32_t> imagesPerObject_ = 1;
    int32_t numImages_ = 0;
    int32_t numImageInfos_ = 0;
    int32_t numRejectInfos_ = 0;
    int32_t numObjectInfos_ = 0;
    int32_t numDecoratedObjectInfos_ = 0;
    int32_t numDisplayInfos_ = 0;
    int32_t numBottomContours_ = 0;
    int32_t numObjectInfoLists_ = 0;
    int32_t numResultInfos_ = 0;
    int32_t numInfoContainers_ = 0;
    int32_t numStatisticInfos_ = 0;
    std::atomic<int32_t> imageWidth_ = 0;
    std::atomic<int32_t> imageLines_ = 0;
    std::atomic<int32_t> imageLayers_ = 0;
};
