/*
 * Defines self-contained values that own their data and share no state, so a copy can be changed
 * without touching its source. A default-made object stands for null, or for good in the case of
 * UaStatus. UaVariant holds one typed value or nothing; its conversions answer with a bare
 * OpcUa_StatusCode, which UaStatus can carry together with a diagnostic text.
 */
#pragma once
// Value types of the OPC UA server layer: status codes, node ids, names, date-times and
// variants, in the shapes the program's server code uses.
#include <cstdint>
#include <string>
#include <variant>

using OpcUa_StatusCode = uint32_t;
constexpr OpcUa_StatusCode OpcUa_Good = 0x00000000;
// The top two bits carry the severity: 10 is bad, 00 is good. The codes below keep the top bit
// set, which is what isBad tests.
constexpr OpcUa_StatusCode OpcUa_Bad = 0x80000000;
constexpr OpcUa_StatusCode OpcUa_BadInternalError = 0x80020000;
constexpr OpcUa_StatusCode OpcUa_BadOutOfRange = 0x803C0000;
constexpr OpcUa_StatusCode OpcUa_BadTypeMismatch = 0x80740000;
constexpr OpcUa_StatusCode OpcUa_BadArgumentsMissing = 0x80760000;
constexpr OpcUa_StatusCode OpcUa_BadInvalidArgument = 0x80AB0000;
constexpr OpcUa_StatusCode OpcUa_BadMethodInvalid = 0x80750000;
constexpr OpcUa_StatusCode OpcUa_BadCommunicationError = 0x80050000;

// Standard node ids of namespace 0 that the program links to.
constexpr uint32_t OpcUaId_BaseObjectType = 58;
constexpr uint32_t OpcUaId_BaseEventType = 2041;
constexpr uint32_t OpcUaId_ObjectsFolder = 85;
constexpr uint32_t OpcUaId_Server = 2253;
// From here on the ids name reference types, the kind of link between two nodes, and not nodes to
// link to.
constexpr uint32_t OpcUaId_Organizes = 35;
constexpr uint32_t OpcUaId_HasSubtype = 45;
constexpr uint32_t OpcUaId_HasProperty = 46;
constexpr uint32_t OpcUaId_HasComponent = 47;
constexpr uint32_t OpcUaId_HasNotifier = 48;

class UaStatus {
public:
    // Not explicit, so a function that returns UaStatus can return a bare code.
    UaStatus(OpcUa_StatusCode code = OpcUa_Good, std::string text = {})
        : code_(code), text_(std::move(text)) {}
    // Tests the severity bits alone, so a good code with detail in its low bits still counts.
    // 0x40000000 is neither good nor bad: isNotGood is true for it and isBad is false.
    bool isGood() const { return (code_ & 0xC0000000u) == 0; }
    bool isBad() const { return (code_ & 0x80000000u) != 0; }
    bool isNotGood() const { return !isGood(); }
    OpcUa_StatusCode statusCode() const { return code_; }
    const std::string& diagnosticText() const { return text_; }

private:
    OpcUa_StatusCode code_;
    std::string text_;
};

class UaNodeId {
public:
    UaNodeId() = default;
    UaNodeId(uint32_t id, uint16_t ns) : ns_(ns), numeric_(id) {}
    UaNodeId(std::string id, uint16_t ns) : ns_(ns), string_(std::move(id)), isString_(true) {}
    uint16_t namespaceIndex() const { return ns_; }
    bool isString() const { return isString_; }
    uint32_t numeric() const { return numeric_; }
    const std::string& stringId() const { return string_; }
    // A string id is not null even when its text is empty.
    bool isNull() const { return !isString_ && numeric_ == 0 && ns_ == 0; }
    // "ns=2;i=1001", "i=85", "ns=2;s=GvLane1".
    std::string toString() const;
    static UaNodeId fromString(const std::string& text);
    // Comparing all four fields works because each constructor leaves the other form's field at
    // its default: numeric_ is 0 in a string id, string_ is empty in a numeric one.
    bool operator==(const UaNodeId& o) const {
        return ns_ == o.ns_ && isString_ == o.isString_ && numeric_ == o.numeric_ &&
               string_ == o.string_;
    }

private:
    uint16_t ns_ = 0;
    uint32_t numeric_ = 0;
    std::string string_;
    bool isString_ = false;
};

struct UaQualifiedName {
    std::string name;
    uint16_t namespaceIndex = 0;
    // The text form "ns:name".
    std::string toFullString() const { return std::to_string(namespaceIndex) + ":" + name; }
};

struct UaLocalizedText {
    std::string locale;
    std::string text;
};

// 100 ns ticks since 1601-01-01 UTC; 0 is the null date-time.
class UaDateTime {
public:
    UaDateTime() = default;
    explicit UaDateTime(int64_t fileTime) : ticks_(fileTime) {}
    static UaDateTime now();
    static UaDateTime fromFileTime(int64_t fileTime) { return UaDateTime(fileTime); }
    int64_t toFileTime() const { return ticks_; }
    bool isNull() const { return ticks_ == 0; }
    // Milliseconds since 1970 (the null date-time gives the 1601 value).
    int64_t toUnixMilliseconds() const { return (ticks_ - 116444736000000000LL) / 10000; }
    // Works on the raw ticks, 10,000,000 to a second, so a null date-time stops being null once a
    // nonzero number of seconds is added.
    void addSeconds(int64_t seconds) { ticks_ += seconds * 10000000LL; }
    bool operator==(const UaDateTime& o) const { return ticks_ == o.ticks_; }

private:
    int64_t ticks_ = 0;
};

class UaVariant {
public:
    // Must list the types in the order of value_'s alternatives, because type() casts the index
    // straight to this enum.
    enum class Type { Null, Boolean, Int16, Int32, Int64, UInt32, Double, String, DateTime };
    UaVariant() = default;
    void clear() { value_ = std::monostate{}; }
    // Each setter's parameter has exactly the type of one alternative, and that decides the new
    // type(). The former value is dropped, whatever its type was.
    void setBool(bool v) { value_ = v; }
    void setInt16(int16_t v) { value_ = v; }
    void setInt32(int32_t v) { value_ = v; }
    void setInt64(int64_t v) { value_ = v; }
    void setUInt32(uint32_t v) { value_ = v; }
    void setDouble(double v) { value_ = v; }
    void setString(std::string v) { value_ = std::move(v); }
    void setDateTime(UaDateTime v) { value_ = v; }
    Type type() const { return static_cast<Type>(value_.index()); }
    bool isEmpty() const { return type() == Type::Null; }
    const char* typeName() const;

    // Conversions as the stack does them: numbers, Booleans and number texts within the
    // target's range; OpcUa_BadOutOfRange outside it, OpcUa_BadTypeMismatch for other types.
    OpcUa_StatusCode toInt16(int16_t& out) const;
    // When a conversion fails, out keeps the value the caller gave it; this holds for the four
    // that take an out parameter.
    OpcUa_StatusCode toInt32(int32_t& out) const;
    OpcUa_StatusCode toDouble(double& out) const;
    OpcUa_StatusCode toBool(bool& out) const;
    std::string toString() const;
    // Reports no error: another type gives the null date-time, just as a held null date-time does.
    UaDateTime toDateTime() const;
    // The type counts as well as the value: an Int16 of 1 differs from an Int32 of 1. A Double
    // holding NaN is not equal to itself.
    bool operator==(const UaVariant& o) const { return value_ == o.value_; }

private:
    // Both bounds are inclusive. A value that rounds or parses to a number outside them is
    // refused, not clamped.
    OpcUa_StatusCode toInteger(int64_t low, int64_t high, int64_t& out) const;
    std::variant<std::monostate, bool, int16_t, int32_t, int64_t, uint32_t, double, std::string,
                 UaDateTime>
            value_;
};
