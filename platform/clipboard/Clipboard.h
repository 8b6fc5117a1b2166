#pragma once
// The process-wide clipboard: registered formats and byte records, opened by one thread at a
// time. Without a desktop backend it is a store inside the process; the GUI layer installs a
// backend that mirrors it to the desktop's clipboard and feeds back what other programs copy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Standard formats; registered formats are numbered from CLIPBOARD_FIRST_REGISTERED on.
constexpr uint32_t CF_TEXT = 1;
constexpr uint32_t CF_BITMAP = 2;
constexpr uint32_t CF_DIB = 8;
constexpr uint32_t CF_PALETTE = 9;
constexpr uint32_t CF_UNICODETEXT = 13;
constexpr uint32_t CLIPBOARD_FIRST_REGISTERED = 0xC000;

// The same name (without regard to case) always gives the same number; 0 for an empty name
// or when the registered range is full.
uint32_t RegisterClipboardFormat(const std::string& name);
// Name of a registered format; empty for a standard or unknown one.
std::string GetClipboardFormatName(uint32_t format);

// Opens the clipboard for the calling thread; owner is an opaque window handle (null: the
// desktop). False while another thread holds it open. Opening again on the same thread nests.
bool OpenClipboard(const void* owner);
// Closes one level of opening; the last close publishes a changed content to the backend.
bool CloseClipboard();
// Drops every record and makes the opener the owner; false unless this thread has it open.
bool EmptyClipboard();
// Stores a copy of the bytes under the format (replacing an earlier record); false unless this
// thread has the clipboard open or for format 0.
bool SetClipboardData(uint32_t format, const void* data, size_t size);
// Announces a format rendered on first request by `render`; an empty result renders nothing.
using ClipboardRenderer = std::function<std::vector<uint8_t>(uint32_t format)>;
bool SetClipboardDataDelayed(uint32_t format, ClipboardRenderer render);
// Copies the record of the format into `out`, rendering a delayed one; false unless this
// thread has the clipboard open or when the format is absent or renders empty.
bool GetClipboardData(uint32_t format, std::vector<uint8_t>& out);
// Needs no opening.
bool IsClipboardFormatAvailable(uint32_t format);
std::vector<uint32_t> GetClipboardFormats();
// Owner given to the opening that last emptied the clipboard.
const void* GetClipboardOwner();

// The desktop side. Publish is called after a close that changed the content, on the closing
// thread and without the clipboard's lock held; it should hand the work to its own thread and
// read the records through RenderClipboardFormatForDesktop.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    virtual void Publish(const std::vector<uint32_t>& formats) = 0;
};
void SetClipboardBackend(std::shared_ptr<ClipboardBackend> backend);
// The record of a format for the desktop, rendered if delayed; works without opening.
bool RenderClipboardFormatForDesktop(uint32_t format, std::vector<uint8_t>& out);
// Replaces the content with what another program put on the desktop's clipboard (no publish).
// Ignored while a thread has the clipboard open; then false.
struct ClipboardRecord {
    uint32_t format = 0;
    std::vector<uint8_t> data;
};
bool ReplaceClipboardFromDesktop(std::vector<ClipboardRecord> records);

}  // namespace plat
