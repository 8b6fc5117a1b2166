#pragma once
// The sink through which the image path reports to its owner: lost lines (type 1), an
// overfull frame ring (type 2), errors with their id, completed frames and sub-frames. The
// calls come on the threads of the queue, the frame ring and the data sources.
class CKYEventManagerIF {
public:
    CKYEventManagerIF() = default;
    CKYEventManagerIF(const CKYEventManagerIF&) {}
    CKYEventManagerIF& operator=(const CKYEventManagerIF&) { return *this; }
    virtual ~CKYEventManagerIF() = default;
    virtual void OnKYEvent(unsigned char type, unsigned char value) = 0;
    virtual void OnKYError(long id, char* text) = 0;
    virtual void OnKYFrameReady() = 0;
    virtual void OnKYSubFrameReady(long startRow, long rows, int flag) = 0;
};
