/*
 * Converts OPC UA values between their stored form, text and the number types a caller asks for. A
 * variant's numeric conversions meet in toInteger, which widens the held value to int64_t, checks
 * it against the caller's bounds and answers with a status; toInt16, toInt32 and toBool differ in
 * the bounds they pass. Outputs are written after success alone, and the calls share no mutable
 * state.
 */
#include "platform/opcua/UaTypes.h"

#include <charconv>
#include <chrono>
#include <cmath>

std::string UaNodeId::toString() const {
    std::string text = ns_ ? "ns=" + std::to_string(ns_) + ";" : std::string();
    return text + (isString_ ? "s=" + string_ : "i=" + std::to_string(numeric_));
}

// Text without "s=" or "i=" at the expected place gives the null id, not an exception. In
// "ns=2;i=1001" the semicolon is at 4, so at becomes 5 and the digits are read from 7.
UaNodeId UaNodeId::fromString(const std::string& text) {
    uint16_t ns = 0;
    size_t at = 0;
    if (text.rfind("ns=", 0) == 0) {
        const size_t semi = text.find(';');
        if (semi == std::string::npos) return {};
        ns = static_cast<uint16_t>(std::strtoul(text.c_str() + 3, nullptr, 10));
        at = semi + 1;
    }
    if (text.compare(at, 2, "s=") == 0) return UaNodeId(text.substr(at + 2), ns);
    if (text.compare(at, 2, "i=") == 0)
        return UaNodeId(static_cast<uint32_t>(std::strtoul(text.c_str() + at + 2, nullptr, 10)),
                        ns);
    return {};
}

UaDateTime UaDateTime::now() {
    const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
    // Microseconds times 10 are 100 ns ticks; the constant moves the origin from 1970 back to
    // 1601.
    return UaDateTime(since1970.count() * 10 + 116444736000000000LL);
}

const char* UaVariant::typeName() const {
    static const char* const names[] = {"Null",   "Boolean", "Int16",  "Int32",   "Int64",
                                        "UInt32", "Double",  "String", "DateTime"};
    // The list must keep the order of UaVariant::Type and of the variant's alternatives, since the
    // index picks the name.
    return names[value_.index()];
}

OpcUa_StatusCode UaVariant::toInteger(int64_t low, int64_t high, int64_t& out) const {
    int64_t v = 0;
    switch (type()) {
    case Type::Boolean: v = std::get<bool>(value_) ? 1 : 0; break;
    case Type::Int16: v = std::get<int16_t>(value_); break;
    case Type::Int32: v = std::get<int32_t>(value_); break;
    case Type::Int64: v = std::get<int64_t>(value_); break;
    case Type::UInt32: v = std::get<uint32_t>(value_); break;
    case Type::Double: {
        const double d = std::get<double>(value_);
        // NaN and infinities must leave before llround, which has no defined result for them. The
        // half leaves room for rounding: for Int16, 32767.4 becomes 32767, while 32767.5 passes
        // here, rounds to 32768 and fails the range check at the end.
        if (!std::isfinite(d) || d < static_cast<double>(low) - 0.5 ||
            d > static_cast<double>(high) + 0.5)
            return OpcUa_BadOutOfRange;
        v = std::llround(d);
        break;
    }
    case Type::String: {
        const std::string& s = std::get<std::string>(value_);
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc::result_out_of_range) return OpcUa_BadOutOfRange;
        // The whole text must be used up: "12" converts, but "12a", " 12" and "" are mismatches.
        if (ec != std::errc() || end != s.data() + s.size()) return OpcUa_BadTypeMismatch;
        break;
    }
    default: return OpcUa_BadTypeMismatch;
    }
    if (v < low || v > high) return OpcUa_BadOutOfRange;
    out = v;
    return OpcUa_Good;
}

OpcUa_StatusCode UaVariant::toInt16(int16_t& out) const {
    int64_t v = 0;
    const OpcUa_StatusCode s = toInteger(INT16_MIN, INT16_MAX, v);
    if (s == OpcUa_Good) out = static_cast<int16_t>(v);
    return s;
}

OpcUa_StatusCode UaVariant::toInt32(int32_t& out) const {
    int64_t v = 0;
    const OpcUa_StatusCode s = toInteger(INT32_MIN, INT32_MAX, v);
    if (s == OpcUa_Good) out = static_cast<int32_t>(v);
    return s;
}

OpcUa_StatusCode UaVariant::toDouble(double& out) const {
    // A held Double is copied as it is, without toInteger's rounding or its refusal of NaN.
    if (type() == Type::Double) {
        out = std::get<double>(value_);
        return OpcUa_Good;
    }
    int64_t v = 0;
    const OpcUa_StatusCode s = toInteger(INT64_MIN, INT64_MAX, v);
    if (s == OpcUa_Good) out = static_cast<double>(v);
    return s;
}

OpcUa_StatusCode UaVariant::toBool(bool& out) const {
    int64_t v = 0;
    const OpcUa_StatusCode s = toInteger(0, 1, v);
    if (s == OpcUa_Good) out = v != 0;
    return s;
}

std::string UaVariant::toString() const {
    switch (type()) {
    case Type::String: return std::get<std::string>(value_);
    case Type::Boolean: return std::get<bool>(value_) ? "true" : "false";
    case Type::Double: return std::to_string(std::get<double>(value_));
    case Type::Null: return {};
    case Type::DateTime: return std::to_string(std::get<UaDateTime>(value_).toFileTime());
    default: {
        int64_t v = 0;
        // The status can be ignored: only integer types get here, and the bounds are the full
        // int64_t range.
        toInteger(INT64_MIN, INT64_MAX, v);
        return std::to_string(v);
    }
    }
}

UaDateTime UaVariant::toDateTime() const {
    return type() == Type::DateTime ? std::get<UaDateTime>(value_) : UaDateTime();
}
