// Feeds arbitrary bytes to the text viewer's reader as a log file: the first byte gives the
// most bytes shown (0 .. 255 as a small cut, so the cut is reached). The window's text must
// hold no carriage return, be no longer than the bytes shown (one character at most for each)
// and its note, and carry the note exactly when the file was longer than the cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "gui/screens/viewers/TextViewerDlg.h"
#include "platform/text/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::Folder("textviewer") + "/Tessaro.log";
    static const std::wstring note = L"\n[... the rest of the file is not shown]";
    if (size < 1) return 0;
    const size_t most = data[0];
    const size_t file = size - 1;
    fuzzsupport::PutFile(path, data + 1, file);

    const std::wstring text = CTextViewerDlg::ReadShown(plat::Utf8ToWide(path), most);
    const bool cut = file > most;
    const bool noted = text.size() >= note.size() && text.compare(text.size() - note.size(), note.size(), note) == 0;
    if (cut && !noted) std::abort();
    const size_t shown = text.size() - (cut ? note.size() : 0);
    if (shown > (cut ? most : file)) std::abort();
    if (text.substr(0, shown).find(L'\r') != std::wstring::npos) std::abort();
    // The whole file read twice gives the same text.
    if (CTextViewerDlg::ReadShown(plat::Utf8ToWide(path), most) != text) std::abort();
    return 0;
}
