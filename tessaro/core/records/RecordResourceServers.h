#pragma once
// The typed pools of the attached records and of the object image record. Each getter hands
// out a record with one reference, in its initial state; an empty pool grows by five with
// a warning that names the number to configure.
#include "tessaro/core/records/ResourceServer.h"

class BottomContour;
class DecoratedObjectInfo;
class DisplayInfo;
class ImageInfo;
class InfoContainer;
class ObjectInfo;
class ObjectInfoList;
class RejectInfo;
class ResultInfo;
class StatisticInfo;

class ImageInfoResourceServer : public RecordResourceServer<ImageInfo> {
public:
    ImageInfoResourceServer();
    ~ImageInfoResourceServer() override;
    void Reserve(int count);
    // Cleared, with the local time of the call as acquisition time.
    ImageInfo* GetImageInfo();
};

class RejectInfoResourceServer : public RecordResourceServer<RejectInfo> {
public:
    RejectInfoResourceServer();
    ~RejectInfoResourceServer() override;
    void Reserve(int count);
    RejectInfo* GetRejectInfo();
};

class ObjectInfoResourceServer : public RecordResourceServer<ObjectInfo> {
public:
    ObjectInfoResourceServer();
    ~ObjectInfoResourceServer() override;
    virtual void Reserve(int count);
    virtual ObjectInfo* GetObjectInfo();
};

class DecoratedObjectInfoResourceServer : public RecordResourceServer<DecoratedObjectInfo> {
public:
    DecoratedObjectInfoResourceServer();
    ~DecoratedObjectInfoResourceServer() override;
    virtual void Reserve(int count);
    virtual DecoratedObjectInfo* GetObjectInfo();
};

class DisplayInfoResourceServer : public RecordResourceServer<DisplayInfo> {
public:
    DisplayInfoResourceServer();
    ~DisplayInfoResourceServer() override;
    virtual void Reserve(int count);
    virtual DisplayInfo* GetDisplayInfo();
};

class BottomContourResourceServer : public RecordResourceServer<BottomContour> {
public:
    BottomContourResourceServer();
    ~BottomContourResourceServer() override;
    void Reserve(int count);
    BottomContour* GetBottomContour();
};

class ObjectInfoListResourceServer : public RecordResourceServer<ObjectInfoList> {
public:
    ObjectInfoListResourceServer();
    ~ObjectInfoListResourceServer() override;
    virtual void Reserve(int count);
    virtual ObjectInfoList* GetObjectInfoList();
};

class ResultInfoResourceServer : public RecordResourceServer<ResultInfo> {
public:
    ResultInfoResourceServer();
    ~ResultInfoResourceServer() override;
    void Reserve(int count);
    ResultInfo* GetResultInfo();
};

class InfoContainerResourceServer : public RecordResourceServer<InfoContainer> {
public:
    InfoContainerResourceServer();
    ~InfoContainerResourceServer() override;
    void Reserve(int count);
    InfoContainer* GetInfoContainer();
};

class StatisticInfoResourceServer : public RecordResourceServer<StatisticInfo> {
public:
    StatisticInfoResourceServer();
    ~StatisticInfoResourceServer() override;
    void Reserve(int count);
    StatisticInfo* GetStatisticInfo();
};
