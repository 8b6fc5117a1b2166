#pragma once
// A small, tolerant reader of XML-like markup into a tree of reference-counted nodes. Common
// faults (a missing or misplaced end tag) give a result code and still a tree; it reads only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class XmlNodeRef;
struct XmlNode;

struct XmlParseResult {
    int32_t Code = 0;
    int32_t Line = 0;
    int32_t Column = 0;
};

// Result codes beyond the usual ones: 13, the text is longer or nested deeper than the
// reader takes (outside input must not exhaust the stack or memory).
constexpr int32_t XmlTooLarge = 13;
constexpr size_t XmlMaxTextLength = 4u << 20;
constexpr int32_t XmlMaxDepth = 200;

struct XmlClear {
    std::optional<std::wstring> Text;
    std::wstring Open, Close;
};

struct XmlAttribute {
    std::wstring Name;
    std::optional<std::wstring> Value;
};

class XmlNodeRef {
public:
    XmlNodeRef() = default;
    explicit XmlNodeRef(XmlNode* node);
    XmlNodeRef(const XmlNodeRef& other);
    XmlNodeRef& operator=(const XmlNodeRef& other);
    ~XmlNodeRef();

    static XmlNodeRef Parse(const std::wstring* text, const std::wstring& rootTag,
                            XmlParseResult* result = nullptr);
    static XmlNodeRef Parse(const std::wstring& text, const std::wstring& rootTag,
                            XmlParseResult* result = nullptr) {
        return Parse(&text, rootTag, result);
    }

    std::optional<std::wstring> GetName() const;
    int32_t GetChildCount() const;
    XmlNodeRef GetChild(int32_t index) const;
    XmlNodeRef GetChild(const std::wstring& name) const;
    int32_t GetTextCount() const;
    std::wstring GetText(int32_t index) const;  // empty when out of range
    int32_t GetClearCount() const;
    XmlClear GetClear(int32_t index) const;
    int32_t GetAttributeCount() const;
    XmlAttribute GetAttribute(int32_t index) const;
    bool IsDeclaration() const;
    bool IsEmpty() const { return node_ == nullptr; }
    XmlNode* Node() const { return node_; }
    // Lets go of the node without counting down (the owner does).
    void Detach() { node_ = nullptr; }

private:
    XmlNode* node_ = nullptr;
};

struct XmlNode {
    std::optional<std::wstring> Name;
    bool Declaration = false;
    XmlNode* Parent = nullptr;
    std::vector<XmlNodeRef> Children;
    std::vector<std::wstring> Texts;
    std::vector<XmlClear> Clears;
    std::vector<XmlAttribute> Attributes;
    std::vector<int32_t> Order;  // index x 4 + kind: 0 child, 2 text, 3 clear
    int32_t References = 0;

    // Last reference gone: off the parent, children let go, then freed.
    void Release();
    // Takes the child out of Children and Order (renumbering the later children); the caller
    // holds a reference of its own to it.
    void Remove(XmlNode* child);
};
