#include "tessaro/core/records/RecordResourceServers.h"

#include "platform/time/Time.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"

ImageInfoResourceServer::ImageInfoResourceServer()
    : RecordResourceServer(
              "WARNING: ImageInfoResourceServer::GetImageInfo: Allocating additional ImageInfos! "
              "Number of ImageInfos should be set to %d.",
              "WARNING: ImageInfoResourceServer::Reserve: Only %d of %d Objects could be freed!") {}

ImageInfoResourceServer::~ImageInfoResourceServer() = default;

void ImageInfoResourceServer::Reserve(int count) { ReserveRecords(count); }

ImageInfo* ImageInfoResourceServer::GetImageInfo() {
    ImageInfo* r = TakeRecord();
    if (r) {
        r->Clear();
        plat::GetLocalTime(r->acquisitionTime);
    }
    return r;
}

RejectInfoResourceServer::RejectInfoResourceServer()
    : RecordResourceServer(
              "WARNING: RejectInfoResourceServer::GetRejectInfo: Allocating additional "
              "RejectInfos! Number of RejectInfos should be set to %d.",
              "WARNING: RejectInfoResourceServer::Reserve: Only %d of %d Objects could be freed!") {
}

RejectInfoResourceServer::~RejectInfoResourceServer() = default;

void RejectInfoResourceServer::Reserve(int count) { ReserveRecords(count); }

RejectInfo* RejectInfoResourceServer::GetRejectInfo() {
    RejectInfo* r = TakeRecord();
    if (r) { r->Clear(); }
    return r;
}

ObjectInfoResourceServer::ObjectInfoResourceServer()
    : RecordResourceServer(
              "WARNING: ObjectInfoResourceServer::GetObjectInfo: Allocating additional "
              "ObjectInfos! Number of ObjectInfos should be set to %d.",
              "WARNING: ObjectInfoResourceServer::Reserve: Only %d of %d Objects could be freed!") {
}

ObjectInfoResourceServer::~ObjectInfoResourceServer() = default;

void ObjectInfoResourceServer::Reserve(int count) { ReserveRecords(count); }

ObjectInfo* ObjectInfoResourceServer::GetObjectInfo() {
    ObjectInfo* r = TakeRecord();
    if (r) { r->Clear(); }
    return r;
}

DecoratedObjectInfoResourceServer::DecoratedObjectInfoResourceServer()
    : RecordResourceServer("WARNING: DecoratedObjectInfoResourceServer::GetObjectInfo: Allocating "
                           "additional ObjectInfos! Number of ObjectInfos should be set to %d.",
                           "WARNING: DecoratedObjectInfoResourceServer::Reserve: Only %d of %d "
                           "Objects could be freed!") {}

DecoratedObjectInfoResourceServer::~DecoratedObjectInfoResourceServer() = default;

void DecoratedObjectInfoResourceServer::Reserve(int count) { ReserveRecords(count); }

DecoratedObjectInfo* DecoratedObjectInfoResourceServer::GetObjectInfo() {
    DecoratedObjectInfo* r = TakeRecord();
    if (r) { r->Clear(); }
    return r;
}

DisplayInfoResourceServer::DisplayInfoResourceServer()
    : RecordResourceServer("WARNING: DisplayInfoResourceServer::GetDisplayInfo: Allocating "
                           "additional DisplayInfos! Number of DisplayInfos should be set to %d.",
                           "WARNING: DisplayInfoResourceServer::Reserve: Only %d of %d Objects "
                           "could be freed!") {}

DisplayInfoResourceServer::~DisplayInfoResourceServer() = default;

void DisplayInfoResourceServer::Reserve(int count) { ReserveRecords(count); }

DisplayInfo* DisplayInfoResourceServer::GetDisplayInfo() {
    DisplayInfo* r = TakeRecord();
    if (r) { r->Clear(); }
    return r;
}

BottomContourResourceServer::BottomContourResourceServer()
    : RecordResourceServer(
              "WARNING: BottomContourResourceServer::GetBottomContour: Allocating additional "
              "GetBottomContours! Number of GetBottomContours should be set to %d.",
              "WARNING: BottomContourResourceServer::Reserve: Only %d of %d Objects could be "
              "freed!") {}

BottomContourResourceServer::~BottomContourResourceServer() = default;

void BottomContourResourceServer::Reserve(int count) { ReserveRecords(count); }

BottomContour* BottomContourResourceServer::GetBottomContour() {
    BottomContour* r = TakeRecord();
    if (r) { r->Clear(); }
    return r;
}

ObjectInfoListResourceServer::ObjectInfoListResourceServer()
    : RecordResourceServer(
              "WARNING: ObjectInfoListResourceServer::GetObjectInfoList: Allocating additional "
              "ObjectInfoLists! Number of ObjectInfoLists should be set to %d.",
              "WARNING: ObjectInfoListResourceServer::Reserve: Only %d of %d Objects could be "
              "freed!") {}

ObjectInfoListResourceServer::~ObjectInfoListResourceServer() = default;

void ObjectInfoListResourceServer::Reserve(int count) { ReserveRecords(count); }

ObjectInfoList* ObjectInfoListResourceServer::GetObjectInfoList() {
    return TakeRecord();
}  // its Reset already emptied it

ResultInfoResourceServer::ResultInfoResourceServer()
    : RecordResourceServer(
              "WARNING: ResultInfoResourceServer::GetResultInfo: Allocating additional "
              "ResultInfos! Number of ResultInfos should be set to %d.",
              "WARNING: ResultInfoResourceServer::Reserve: Only %d of %d Objects could be freed!") {
}

ResultInfoResourceServer::~ResultInfoResourceServer() = default;

void ResultInfoResourceServer::Reserve(int count) { ReserveRecords(count); }

ResultInfo* ResultInfoResourceServer::GetResultInfo() {
    ResultInfo* r = TakeRecord();
    if (r) { r->Clear(); }
    return r;
}

InfoContainerResourceServer::InfoContainerResourceServer()
    : RecordResourceServer(
              "WARNING: InfoContainerResourceServer::GetInfoContainer: Allocating additional "
              "InfoContainers! Number of InfoContainers should be set to %d.",
              "WARNING: InfoContainerResourceServer::Reserve: Only %d of %d Objects could be "
              "freed!") {}

InfoContainerResourceServer::~InfoContainerResourceServer() = default;

void InfoContainerResourceServer::Reserve(int count) { ReserveRecords(count); }

InfoContainer* InfoContainerResourceServer::GetInfoContainer() {
    InfoContainer* r = TakeRecord();
    if (r) { r->Clear(); }
    return r;
}

StatisticInfoResourceServer::StatisticInfoResourceServer()
    : RecordResourceServer(
              "WARNING: StatisticInfoResourceServer::GetStatisticInfo: Allocating additional "
              "StatisticInfos! Number of StatisticInfos should be set to %d.",
              "WARNING: StatisticInfoResourceServer::Reserve: Only %d of %d Objects could be "
              "freed!") {}

StatisticInfoResourceServer::~StatisticInfoResourceServer() = default;

void StatisticInfoResourceServer::Reserve(int count) { ReserveRecords(count); }

StatisticInfo* StatisticInfoResourceServer::GetStatisticInfo() {
    StatisticInfo* r = TakeRecord();
    if (r) { r->ResetAccumulators(); }
    return r;
}
