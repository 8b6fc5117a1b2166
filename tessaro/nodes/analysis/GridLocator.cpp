/*
 * Checks that each cell of a configured grid holds an object and reports the cells that do not.
 * ReadSettings sizes the grid; Process then clears the flag of each cell that contains an object's
 * centre, marks the cells left over on the image, rejects the container if the image asks for it
 * and writes the grid to a log. Both hold settingsLock_, so the flags fit the row and column
 * counts during a check. Between checks all flags stand at empty.
 */
#include "tessaro/nodes/analysis/GridLocator.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

// The cell index of a position within the area, or -1 when it lies outside or the cells
// have no size (a position left of or above the area is outside, not in the first cell).
int32_t CellOf(double offset, double cellSize, int32_t cells) {
    // Written so that a NaN size fails too. With cells of 100, an offset of 250 is in cell 2, or
    // outside if there are only two cells; -0.5 floors to -1, where a plain cast would give cell
    // 0.
    if (!(cellSize > 0.0)) return -1;
    const double k = std::floor(offset / cellSize);
    return k >= 0.0 && k < cells ? int32_t(k) : -1;
}

}  // namespace

GridLocator::GridLocator(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : TessaroNode(1, 0, iniPath, owner, core) {
    const std::wstring path =
            GetIniManager()->NormalizePath(L"log\\Grid_Locations_For_Rejects.log");
    // The file may fail to open; the destructor and Process both test log_, and the check runs
    // without it.
    log_ = plat::OpenFile(path, "w");
}

GridLocator::~GridLocator() {
    if (log_) std::fclose(log_);
}

TessaroNode* GridLocator::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                 PipeCoreIfc* core, const NodePorts&) {
    return new GridLocator(iniPath, owner, core);
}

const std::type_info& GridLocator::GetInputType(int) { return typeid(ObjectInfoList); }

bool GridLocator::HasOutputType(int, const std::type_info&) { return false; }

void GridLocator::OnIniFileChanged(IniFile*, void*) { LoadSettings(); }

// The cells' marks are 32-bit positions counted from the region's first line.
void GridLocator::NarrowRange(std::wstring_view, std::wstring_view key, double&,
                              double& maximum) const {
    if (key == L"TopStartingPoint" || key == L"BottomEndPoint")
        maximum = std::min(maximum, double(1 << 30));
}

void GridLocator::ReadSettings() {
    plat::CriticalSectionLock hold(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    columns_ = iniFile_->ReadInt(L"GridLocator", L"NumberOfCols", 1);
    rows_ = iniFile_->ReadInt(L"GridLocator", L"NumberOfRows", 1);
    left_ = iniFile_->ReadInt(L"GridLocator", L"LeftStartingPoint", 0);
    top_ = iniFile_->ReadInt(L"GridLocator", L"TopStartingPoint", 0);
    right_ = iniFile_->ReadInt(L"GridLocator", L"RightEndPoint", 0);
    bottom_ = iniFile_->ReadInt(L"GridLocator", L"BottomEndPoint", 0);
    rejectBank_ = iniFile_->ReadInt(L"GridLocator", L"RejectBank", 0);
    // A grid without cells would never find one empty.
    if (columns_ < 1) columns_ = 1;
    // At least one row and one column also keeps the cell size divisions in Process from dividing
    // by zero.
    if (rows_ < 1) rows_ = 1;
    // One byte per cell, row by row, 1 meaning empty.
    empty_.assign(size_t(rows_) * size_t(columns_), 1);
    // Room for the header, one character per cell and a line break per row: 3 rows of 4 columns
    // reserve 64 + 12 + 3 = 79.
    text_.reserve(64 + empty_.size() + size_t(rows_));
}

void GridLocator::Process(bool) {
    plat::CriticalSectionLock hold(settingsLock_);
    const auto* list = dynamic_cast<ObjectInfoList*>(GetInput(0));
    ImageInfo* image = owner_ ? owner_->GetCurrentInfo() : nullptr;
    ImageData* view = image ? image->GetImage(0) : nullptr;
    // A list of another type also ends here, as the cast gives null. Nothing has touched the flags
    // yet, so the next check starts clean.
    if (!list || !view) {
        TraceText("ERROR: GridLocator: no object list or image; the grid is not checked!");
        ReportLostOutput();
        return;
    }
    const double left = view->firstColumn + left_;
    const double right = right_ <= 0 ? view->lastColumn : view->firstColumn + right_;
    const double top = view->firstLine + top_;
    const double bottom = bottom_ <= 0 ? view->lastLine : bottom_;
    // Both ends are included, hence the 1: columns 0 to 1023 in 4 cells give a width of 256.
    const double cellWidth = (right - left + 1.0) / columns_;
    const double cellHeight = (bottom - top + 1.0) / rows_;

    for (const ObjectInfo* o : list->GetEntries()) {
        if (!o) continue;
        const double cy = o->top + double(uint32_t(o->bottom - o->top) / 2u) - top;
        // The centre relative to the grid, with the half extent rounded down: an object from 300
        // to 341 has its centre at 320, which is column 1 for cells of 256 starting at 0.
        const double cx = o->left + double(uint32_t(o->right - o->left) / 2u) - left;
        const int32_t r = CellOf(cy, cellHeight, rows_), k = CellOf(cx, cellWidth, columns_);
        // An object fills only the cell of its centre, even if it reaches into others. Several in
        // one cell do no harm, and those outside the grid are ignored.
        if (r >= 0 && k >= 0) empty_[size_t(r) * size_t(columns_) + size_t(k)] = 0;
    }

    text_.assign("Throughput: ");
    text_ += std::to_string(image->runningNumber);
    text_ += '\n';
    bool anyEmpty = false;
    for (int32_t r = 0; r < rows_; ++r) {
        for (int32_t k = 0; k < columns_; ++k) {
            const bool empty = empty_[size_t(r) * size_t(columns_) + size_t(k)] != 0;
            text_ += empty ? 'X' : 'O';
            anyEmpty = anyEmpty || empty;
        }
        text_ += '\n';
    }

    if (anyEmpty) {
        TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
        for (int32_t r = 0; r < rows_; ++r) {
            for (int32_t k = 0; k < columns_; ++k) {
                if (!empty_[size_t(r) * size_t(columns_) + size_t(k)]) continue;
                DisplayInfo* mark = pools ? pools->GetDisplayInfo() : nullptr;
                // Without a mark the cell is skipped, but the reject and the log still follow.
                if (!mark) continue;
                // Neighbouring cells share an edge: with a width of 256 from 0, cell 1 runs from
                // 256 to 512.
                mark->left = int32_t(k * cellWidth + left);
                mark->top = int32_t(r * cellHeight + top);
                mark->right = int32_t((k + 1) * cellWidth + left);
                mark->bottom = int32_t((r + 1) * cellHeight + top);
                mark->objectSize = 0;
                mark->operatorIndex = operatorIndex_;
                mark->operatorId = operatorId_;
                try {
                    // If memory runs out for the name, the mark is still added.
                    mark->text = GetOperatorName();
                } catch (const std::bad_alloc&) {}
                view->AddDisplayInfo(mark);
            }
        }
        // Images without this flag get only the marks and the log entry.
        if (image->containerReject) {
            RejectInfo* reject = pools ? pools->GetRejectInfo() : nullptr;
            if (!reject) {
                TraceText("ERROR: GridLocator: Out of memory! (RejectInfos). Possible loss of "
                          "reject!");
                RaiseEvent(EVENT_OUT_OF_MEMORY);
                // The container could not be rejected here: it must not pass as good.
                ReportLostOutput();
            } else {
                const ImageData& v = *view;
                // The reject spans the full width of the view, not just the empty cells.
                reject->xStart = v.pixelOffset + v.firstColumn;
                reject->xEnd = v.pixelOffset + v.lastColumn;
                reject->startBeltPosition = reject->endBeltPosition = -1;
                if (v.lastLine >= v.boundaryLines) {
                    reject->startBeltPosition =
                            v.GetBeltPosition(uint32_t(v.firstLine + v.boundaryLines));
                    reject->endBeltPosition =
                            v.GetBeltPosition(uint32_t(v.lastLine - v.boundaryLines));
                }
                reject->rejectBank = rejectBank_;
                image->AddRejectInfo(reject);
                image->rejected = true;
                image->containerReject = true;
                if (verbose_)
                    TraceFormat("GridLocator(%d): rejecting container on bank %d.", int(GetId()),
                                int(rejectBank_));
            }
        }
        if (log_) {
            std::fputs(text_.c_str(), log_);
            // Flushed each time, so the entry does not wait in the buffer until the node closes
            // the file.
            std::fflush(log_);
        }
    }
    // Without this reset, a cell filled once would count as filled in all later checks.
    std::fill(empty_.begin(), empty_.end(), uint8_t(1));
}
