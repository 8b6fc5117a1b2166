// Feeds arbitrary text to the markup reader (bytes as characters, or as UTF-8 when the first
// byte says so), to the description parse and to the header splitting. Every result code must
// be a known one, a tree must come back exactly for the codes that have one, and the whole
// tree must be walkable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/Text.h"
#include "tools/Probix/net/Description.h"
#include "tools/Probix/utils/XmlReader.h"

namespace {

size_t Walk(const XmlNodeRef& node, int depth) {
    if (depth > XmlMaxDepth + 2) std::abort();
    size_t seen = 1;
    for (int32_t i = 0; i < node.GetTextCount(); ++i) seen += node.GetText(i).size() > 0;
    for (int32_t i = 0; i < node.GetAttributeCount(); ++i) seen += node.GetAttribute(i).Name.size() > 0;
    for (int32_t i = 0; i < node.GetClearCount(); ++i) seen += node.GetClear(i).Open.size() > 0;
    for (int32_t i = 0; i < node.GetChildCount(); ++i) {
        const XmlNodeRef child = node.GetChild(i);
        if (child.IsEmpty()) std::abort();
        seen += Walk(child, depth + 1);
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string narrow(reinterpret_cast<const char*>(data + 1), size - 1);
    std::wstring text;
    if (data[0] & 1) {
        text = plat::Utf8ToWide(narrow);
    } else {
        for (char c : narrow) text += wchar_t(uint8_t(c));
    }
    XmlParseResult r;
    const XmlNodeRef node = XmlNodeRef::Parse(text, data[0] & 2 ? L"device" : L"", &r);
    const bool known = r.Code == 0 || r.Code == 1 || r.Code == 2 || (r.Code >= 4 && r.Code <= 9) ||
                       r.Code == 11 || r.Code == 12 || r.Code == XmlTooLarge;
    if (!known || node.IsEmpty() != (r.Code > 2)) std::abort();
    if (!node.IsEmpty()) Walk(node, 0);

    ParseDeviceDescription(narrow);
    for (const std::string& line : SplitHeaderLines(narrow)) {
        std::string name, value;
        SplitHeaderField(line, name, value);
    }
    HeaderFields(narrow);
    DecodeHtmlEntities(narrow);
    EncodeXmlEscapes(narrow);
    return 0;
}
