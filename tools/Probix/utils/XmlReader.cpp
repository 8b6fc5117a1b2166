/*
 * Turns markup text into a tree of counted nodes and offers lookups on it. Parse checks the input,
 * lets Parser fill a document node, then picks the node to return and takes it off its parent.
 * Parser reads tokens with Next and hands them to InsideTag or Content, depending on whether the
 * innermost open node is still within its tag. Text is not built from tokens but cut from the
 * input between two pieces of markup. Unmatched tags set code 1 and parsing goes on, while Fail
 * ends it. The last XmlNodeRef to a node frees it through XmlNode::Release.
 */
#include "tools/Probix/utils/XmlReader.h"

#include <cwctype>

namespace {

struct ClearTag {
    const wchar_t* open;
    const wchar_t* close;
};
// The position in this table is kept in Token::clear. Next tries exactly four entries and Content
// takes entry 1 for DOCTYPE, so a change to the order or number must be made there too.
constexpr ClearTag ClearTags[] = {
    {L"<![CDATA[", L"]]>"}, {L"<!DOCTYPE", L">"}, {L"<!--", L"-->"}, {L"<PRE>", L"</PRE>"}};

bool SameText(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

enum class Kind { Equals, Close, Clear, EndTag, Declaration, StartTag, ShortClose, Quoted, Text, End };

struct Token {
    Kind kind;
    size_t begin, end;  // [begin, end) of the token's text
    // Index into ClearTags for Kind::Clear, -1 for the other kinds.
    int clear = -1;
};

class Parser {
public:
    explicit Parser(const std::wstring& text) : s_(text) {}

    // Fills the document node; the code and the fault position.
    void Run(XmlNode* document);
    // Stays 0 for a clean run; 1 still leaves a usable tree, and the codes set through Fail stop
    // the run.
    int32_t code = 0;
    size_t position = 0;

private:
    Token Next();
    bool Fail(int32_t c, size_t at) {
        code = c;
        position = at;
        return false;
    }
    bool TakeText(size_t from, size_t to);
    bool Decode(const std::wstring& raw, std::wstring& out, size_t at);
    XmlNode* Current() const { return stack_.back(); }
    void Complete(XmlNode* node);
    bool Content(const Token& t);
    bool InsideTag(const Token& t);

    // Only a reference, so the text must outlive the parser.
    const std::wstring& s_;
    size_t pos_ = 0;
    // The open nodes, from the document at index 0 to the innermost. The pointers own nothing,
    // since an element belongs to its parent's Children. inTag_ runs parallel, so both are pushed
    // and popped together.
    std::vector<XmlNode*> stack_;
    std::vector<bool> inTag_;
    // Start of the content not yet taken as text; moved behind a tag or clear section when that
    // ends.
    size_t contentStart_ = 0;
    bool nameWaits_ = false;  // the last attribute has a name and may still get a value
};

Token Parser::Next() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
    const size_t b = pos_, n = s_.size();
    if (b >= n) return {Kind::End, b, b};
    const wchar_t c = s_[b];
    auto take = [&](Kind k, size_t length) {
        pos_ = b + length;
        return Token{k, b, pos_};
    };
    if (c == L'=') return take(Kind::Equals, 1);
    if (c == L'>') return take(Kind::Close, 1);
    if (c == L'<') {
        for (int i = 0; i < 4; ++i) {
            const std::wstring open = ClearTags[i].open;
            if (s_.compare(b, open.size(), open) == 0) {
                Token t = take(Kind::Clear, open.size());
                t.clear = i;
                return t;
            }
        }
        if (b + 1 < n && s_[b + 1] == L'/') return take(Kind::EndTag, 2);
        if (b + 1 < n && s_[b + 1] == L'?') return take(Kind::Declaration, 2);
        return take(Kind::StartTag, 1);
    }
    if (c == L'/' && b + 1 < n && s_[b + 1] == L'>') return take(Kind::ShortClose, 2);
    if (c == L'"' || c == L'\'') {
        // A quote counts only if its partner comes before the next '<'. Otherwise it starts an
        // ordinary text token, so an apostrophe in content cannot swallow the tags after it.
        size_t q = b + 1;
        while (q < n && s_[q] != c && s_[q] != L'<') ++q;
        if (q < n && s_[q] == c) return take(Kind::Quoted, q + 1 - b);
    }
    size_t e = b + 1;  // a text token holds at least its first character
    // A slash ends the text only right before '>': a/b is one token, while a/> gives a and then a
    // short close.
    while (e < n && !IsBlank(s_[e]) && s_[e] != L'<' && s_[e] != L'=' && s_[e] != L'>' &&
           !(s_[e] == L'/' && e + 1 < n && s_[e + 1] == L'>'))
        ++e;
    return take(Kind::Text, e - b);
}

// Copies raw into out with the character references replaced. The position at is used only for
// reporting code 12, so a fault is located at the start of the piece and not at the reference
// itself.
bool Parser::Decode(const std::wstring& raw, std::wstring& out, size_t at) {
    static const std::pair<const wchar_t*, wchar_t> names[] = {
        {L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"quot", L'"'}, {L"apos", L'\''}};
    out.clear();
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != L'&') {
            out += raw[i];
            continue;
        }
        const size_t semi = raw.find(L';', i + 1);
        if (i + 1 < raw.size() && raw[i + 1] == L'#') {
            size_t d = i + 2;
            const bool hex = d < raw.size() && (raw[d] == L'x' || raw[d] == L'X');
            if (hex) ++d;
            uint32_t value = 0;
            for (; d < raw.size() && raw[d] != L';'; ++d) {
                const wchar_t c = raw[d];
                int digit;
                if (c >= L'0' && c <= L'9') digit = c - L'0';
                else if (hex && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
                else if (hex && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
                else return Fail(12, at);
                // For &#x41; the value goes 4, then 4 * 16 + 1 = 65, the letter A. The mask keeps
                // a long run of digits from overflowing, as 0xFFFFFF * 16 + 15 still fits in 32
                // bits.
                value = (value * (hex ? 16 : 10) + uint32_t(digit)) & 0xFFFFFF;
            }
            if (d >= raw.size()) return Fail(12, at);
            out += wchar_t(value & 0xFFFF);
            i = d;
            continue;
        }
        bool known = false;
        if (semi != std::wstring::npos) {
            const std::wstring name = raw.substr(i + 1, semi - i - 1);
            for (const auto& [entity, character] : names)
                if (SameText(name, entity)) {
                    out += character;
                    known = true;
                }
        }
        if (!known) return Fail(12, at);
        // A known name implies that a semicolon was found, so semi is a real position here and the
        // loop goes on behind it.
        i = semi;
    }
    return true;
}

// Trims the range, decodes it and adds it to the innermost open node. A range of blanks alone adds
// nothing and still succeeds, so indentation between tags leaves no texts.
bool Parser::TakeText(size_t from, size_t to) {
    while (from < to && IsBlank(s_[from])) ++from;
    while (to > from && IsBlank(s_[to - 1])) --to;
    if (from == to) return true;
    std::wstring text;
    if (!Decode(s_.substr(from, to - from), text, from)) return false;
    XmlNode* node = Current();
    auto& order = node->Order;
    // A comment between two texts joins them.
    if (order.size() >= 2 && (order[order.size() - 2] & 3) == 2 && (order.back() & 3) == 3 &&
        node->Clears[size_t(order.back() >> 2)].Open == L"<!--") {
        // For a<!--x-->b the node ends up with the single text "ab" and no clear entry. The
        // comment is the newest clear entry, so erasing it leaves the other indices in Order
        // valid.
        node->Clears.erase(node->Clears.begin() + (order.back() >> 2));
        order.pop_back();
        node->Texts[size_t(order.back() >> 2)] += text;
        return true;
    }
    // The third text gets 2 * 4 + 2 = 10. The index is the size before the push, so this line has
    // to come first.
    order.push_back(int32_t(node->Texts.size()) * 4 + 2);
    node->Texts.push_back(std::move(text));
    return true;
}

void Parser::Complete(XmlNode* node) {
    node->Children.shrink_to_fit();
    node->Texts.shrink_to_fit();
    node->Clears.shrink_to_fit();
    node->Attributes.shrink_to_fit();
    node->Order.shrink_to_fit();
}

bool Parser::Content(const Token& t) {
    switch (t.kind) {
    case Kind::Text: case Kind::Quoted: case Kind::Close: case Kind::ShortClose: case Kind::Equals:
        // Nothing to do: these characters lie behind contentStart_ and are taken as one piece when
        // the next markup or the end arrives.
        return true;
    case Kind::End:
        return TakeText(contentStart_, t.begin);
    case Kind::StartTag:
    case Kind::Declaration: {
        if (!TakeText(contentStart_, t.begin)) return false;
        const Token name = Next();
        if (name.kind != Kind::Text) return Fail(4, name.begin);
        // The stack also holds the document, so 200 nested elements pass and the next one is
        // refused. The limit also bounds the recursion when a tree is freed, as each level
        // releases its children.
        if (int32_t(stack_.size()) > XmlMaxDepth) return Fail(XmlTooLarge, t.begin);
        XmlNode* parent = Current();
        // Starts with no references; the entry in the parent's Children makes the first one and so
        // owns the node.
        auto* child = new XmlNode;
        child->Name = s_.substr(name.begin, name.end - name.begin);
        child->Declaration = t.kind == Kind::Declaration;
        child->Parent = parent;
        parent->Order.push_back(int32_t(parent->Children.size()) * 4);
        parent->Children.emplace_back(child);
        stack_.push_back(child);
        inTag_.push_back(true);
        nameWaits_ = false;
        return true;
    }
    case Kind::EndTag: {
        if (!TakeText(contentStart_, t.begin)) return false;
        const Token name = Next();
        // If the name is missing, close repeats that token, so the fault position points at what
        // stood in its place.
        const Token close = name.kind == Kind::Text ? Next() : name;
        if (name.kind != Kind::Text || close.kind != Kind::Close) return Fail(5, close.begin);
        const std::wstring tag = s_.substr(name.begin, name.end - name.begin);
        // Closes every open element up to the innermost one of that name.
        while (true) {
            XmlNode* node = Current();
            // Reached when no open element has this name. The test must come before the name is
            // read, because the document node has none.
            if (stack_.size() == 1) return Fail(6, close.end);
            const bool match = SameText(*node->Name, tag);
            if (match) Complete(node);
            else {
                // In <a><b>t</a> the end tag first closes b here with code 1, then matches a.
                // Parsing goes on with the tree intact.
                code = 1;
                position = close.end;
            }
            stack_.pop_back();
            inTag_.pop_back();
            if (match) break;
        }
        contentStart_ = close.end;
        return true;
    }
    case Kind::Clear: {
        if (!TakeText(contentStart_, t.begin)) return false;
        const ClearTag& tag = ClearTags[t.clear];
        std::wstring close = tag.close;
        size_t end = s_.find(close, t.end);
        if (t.clear == 1) {  // DOCTYPE with an internal subset ends at "]>"
            // In <!DOCTYPE a [<!ELEMENT b ANY>]> the first '>' belongs to the inner declaration. A
            // '<' before it shows that there is a subset, so the search starts again for "]>".
            const size_t lt = s_.find(L'<', t.end);
            if (end != std::wstring::npos && lt != std::wstring::npos && lt < end) {
                close = L"]>";
                end = s_.find(close, t.end);
            }
        }
        if (end == std::wstring::npos) return Fail(7, s_.size());
        XmlClear clear;
        // An empty section such as <!----> leaves Text without a value instead of with an empty
        // string.
        if (end > t.end) clear.Text = s_.substr(t.end, end - t.end);
        clear.Open = tag.open;
        clear.Close = close;
        XmlNode* node = Current();
        node->Order.push_back(int32_t(node->Clears.size()) * 4 + 3);
        node->Clears.push_back(std::move(clear));
        // Jumps over the whole section, so markup inside a comment or CDATA is never read as
        // tokens.
        pos_ = contentStart_ = end + close.size();
        return true;
    }
    }
    return true;
}

bool Parser::InsideTag(const Token& t) {
    XmlNode* node = Current();
    // Takes the '?' of a closing "?>" off whatever word it stuck to. <?xml?> has the name "xml?"
    // and becomes "xml"; after a quoted value the '?' has become an attribute of its own, which is
    // emptied and removed.
    auto dropQuestionMark = [&] {
        if (node->Attributes.empty()) {
            if (node->Name->size() > 1 && node->Name->back() == L'?') node->Name->pop_back();
            return;
        }
        XmlAttribute& last = node->Attributes.back();
        std::wstring& word = last.Value ? *last.Value : last.Name;
        if (!word.empty() && word.back() == L'?') word.pop_back();
        if (last.Name.empty()) node->Attributes.pop_back();
    };
    switch (t.kind) {
    case Kind::Text:
        // A name alone is a complete attribute without a value; a following '=' fills the value
        // in.
        node->Attributes.push_back({s_.substr(t.begin, t.end - t.begin), std::nullopt});
        nameWaits_ = true;
        return true;
    case Kind::Equals: {
        // Refuses an '=' without a name before it, as in <a =1>, and a second one after a value,
        // as in <a b=1 =2>.
        if (!nameWaits_) return Fail(8, t.begin);
        const Token v = Next();
        if (v.kind != Kind::Text && v.kind != Kind::Quoted) return Fail(8, v.begin);
        const size_t b = v.kind == Kind::Quoted ? v.begin + 1 : v.begin;
        const size_t e = v.kind == Kind::Quoted ? v.end - 1 : v.end;
        std::wstring value;
        if (!Decode(s_.substr(b, e - b), value, b)) return false;
        node->Attributes.back().Value = std::move(value);
        nameWaits_ = false;
        return true;
    }
    case Kind::Close:
        if (node->Declaration) dropQuestionMark();
        inTag_.back() = false;
        contentStart_ = t.end;
        // Only the top-level declaration holds what follows it.
        if (node->Declaration && stack_.size() > 2) {
            // At depth 2 only the document lies below, so a leading <?xml ...?> stays open and the
            // root element becomes its child. Deeper declarations end here.
            Complete(node);
            stack_.pop_back();
            inTag_.pop_back();
        }
        return true;
    case Kind::ShortClose:
        Complete(node);
        stack_.pop_back();
        inTag_.pop_back();
        contentStart_ = t.end;
        return true;
    default:
        // Another '<', a stray quoted string or the end of the text within a tag stops the parse.
        return Fail(8, t.begin);
    }
}

void Parser::Run(XmlNode* document) {
    stack_.push_back(document);
    inTag_.push_back(false);
    while (true) {
        const Token t = Next();
        const bool ok = inTag_.back() ? InsideTag(t) : Content(t);
        if (!ok) return;
        if (t.kind == Kind::End) break;
    }
    // Walks the nodes still open, leaving out the document at index 0. A declaration may stay open
    // to the end; any other element gives code 1.
    for (size_t i = stack_.size(); i-- > 1;)
        if (!stack_[i]->Declaration) {
            code = 1;
            position = s_.size();
        }
}

void Locate(const std::wstring& text, size_t position, XmlParseResult& result) {
    result.Line = result.Column = 1;
    for (size_t i = 0; i < position && i < text.size(); ++i) {
        if (text[i] == L'\n') {
            ++result.Line;
            result.Column = 1;
        } else {
            ++result.Column;
        }
    }
}

}  // namespace

XmlNodeRef::XmlNodeRef(XmlNode* node) : node_(node) {
    if (node_) ++node_->References;
}

XmlNodeRef::XmlNodeRef(const XmlNodeRef& other) : XmlNodeRef(other.node_) {}

XmlNodeRef& XmlNodeRef::operator=(const XmlNodeRef& other) {
    // The copy counts the new node before the old one is let go. This keeps self-assignment valid,
    // and also assigning a node's own child to the reference that holds the node, as Parse does.
    XmlNodeRef copy(other);
    std::swap(node_, copy.node_);
    return *this;
}

XmlNodeRef::~XmlNodeRef() {
    if (node_ && --node_->References == 0) node_->Release();
}

void XmlNode::Remove(XmlNode* child) {
    for (size_t i = 0; i < Children.size(); ++i) {
        if (Children[i].Node() != child) continue;
        // With Order {0, 4, 8}, removing child 1 drops the 4 and turns the 8 into 4, so the
        // entries again match the shortened Children. Texts and clear entries keep their numbers.
        const int32_t gone = int32_t(i) * 4;
        for (size_t k = 0; k < Order.size();) {
            if (Order[k] == gone) {
                Order.erase(Order.begin() + k);
                continue;
            }
            if ((Order[k] & 3) == 0 && Order[k] > gone) Order[k] -= 4;
            ++k;
        }
        child->Parent = nullptr;
        // The caller holds another reference, so this one goes without a release.
        Children[i].Detach();
        Children.erase(Children.begin() + i);
        // Makes up for the reference detached above. It must not be the last one, since nothing
        // here would free the node.
        --child->References;
        return;
    }
}

void XmlNode::Release() {
    References = 1;  // kept alive while it lets go of its parent and children
    if (Parent) Parent->Remove(this);
    // A child that is still referenced elsewhere lives on, so it must not keep a pointer to this
    // node.
    for (XmlNodeRef& child : Children) child.Node()->Parent = nullptr;
    Children.clear();
    delete this;
}

XmlNodeRef XmlNodeRef::Parse(const std::wstring* text, const std::wstring& rootTag,
                             XmlParseResult* result) {
    XmlParseResult local;
    XmlParseResult& r = result ? *result : local;
    r = XmlParseResult{};
    if (!text) {
        r.Code = 9;
        return XmlNodeRef();
    }
    if (text->size() > XmlMaxTextLength) {
        r.Code = XmlTooLarge;
        return XmlNodeRef();
    }
    XmlNodeRef document(new XmlNode);
    Parser parser(*text);
    parser.Run(document.Node());
    r.Code = parser.code;
    XmlNodeRef top;
    if (r.Code == 0 || r.Code == 1) {
        XmlNode* d = document.Node();
        // Code 2 means that no element was found. With no root tag asked for, the document node is
        // still returned with it.
        if (d->Children.empty()) r.Code = 2;
        // A single element with nothing beside it is returned itself. With several top-level items
        // the nameless document node stands for them all.
        if (d->Children.size() == 1 && d->Texts.empty() && d->Clears.empty() && d->Attributes.empty())
            top = d->Children[0];
        else
            top = document;
        if (!rootTag.empty()) {
            const auto name = top.GetName();
            // The tag may be the top node or a direct child of it. The second case covers a root
            // below a leading declaration. Deeper levels are not searched, and a miss replaces the
            // earlier code by 11 without a position.
            if (!name || !SameText(*name, rootTag)) top = top.GetChild(rootTag);
            if (top.IsEmpty()) {
                r = XmlParseResult{11, 0, 0};
                return XmlNodeRef();
            }
        }
    }
    if (r.Code != 0) Locate(*text, parser.position, r);
    if (r.Code > 2) return XmlNodeRef();
    // Remove needs a reference besides the parent's, which top holds. What is left of the tree
    // goes with document on return.
    if (top.Node()->Parent) top.Node()->Parent->Remove(top.Node());
    return top;
}

std::optional<std::wstring> XmlNodeRef::GetName() const {
    return node_ ? node_->Name : std::nullopt;
}
int32_t XmlNodeRef::GetChildCount() const { return node_ ? int32_t(node_->Children.size()) : 0; }
XmlNodeRef XmlNodeRef::GetChild(int32_t index) const {
    // An empty reference has a count of 0, so this test also keeps node_ from being used when it
    // is null. The other indexed getters rely on the same.
    if (index < 0 || index >= GetChildCount()) return XmlNodeRef();
    return node_->Children[size_t(index)];
}
// Gives the first direct child of that name, ignoring case, or an empty reference.
XmlNodeRef XmlNodeRef::GetChild(const std::wstring& name) const {
    for (int32_t i = 0; i < GetChildCount(); ++i) {
        const auto& n = node_->Children[size_t(i)].Node()->Name;
        if (n && SameText(*n, name)) return node_->Children[size_t(i)];
    }
    return XmlNodeRef();
}
int32_t XmlNodeRef::GetTextCount() const { return node_ ? int32_t(node_->Texts.size()) : 0; }
std::wstring XmlNodeRef::GetText(int32_t index) const {
    if (index < 0 || index >= GetTextCount()) return std::wstring();
    return node_->Texts[size_t(index)];
}
int32_t XmlNodeRef::GetClearCount() const { return node_ ? int32_t(node_->Clears.size()) : 0; }
XmlClear XmlNodeRef::GetClear(int32_t index) const {
    if (index < 0 || index >= GetClearCount()) return XmlClear{};
    return node_->Clears[size_t(index)];
}
int32_t XmlNodeRef::GetAttributeCount() const {
    return node_ ? int32_t(node_->Attributes.size()) : 0;
}
XmlAttribute XmlNodeRef::GetAttribute(int32_t index) const {
    if (index < 0 || index >= GetAttributeCount()) return XmlAttribute{};
    return node_->Attributes[size_t(index)];
}
bool XmlNodeRef::IsDeclaration() const { return node_ && node_->Declaration; }
