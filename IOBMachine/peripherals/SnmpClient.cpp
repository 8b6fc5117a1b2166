/*
 * Fetches values from an SNMP agent and encodes binary data as Base64, two services that share no
 * state. SnmpGetValues opens one session, sends a GET for one identifier at a time and lets
 * WaitForAnswer drive the library, which calls OnAnswer on the same thread to file the texts in a
 * Query. When the session is closed the texts are joined in identifier order. The Base64 encoder
 * works in stages, from wide steps down to the padded tail, and each stage continues at the input
 * position where the one before it stopped.
 */
#include "IOBMachine/peripherals/SnmpClient.h"

// net-snmp's headers need its configuration header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
// clang-format on

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "MetaData/ProcessStatics.h"
#include "platform/net/Io.h"
#include "platform/simd/Simd.h"

namespace {

// The retransmission time of 600 ms is longer than the 300 ms wait for an answer, so a request is
// not repeated during its own wait, only while a later identifier is being waited for.
constexpr long kAgentTimeoutUs = 600000;  // 60 hundredths of a second
constexpr int kAgentRetries = 3;
constexpr auto kAnswerWait = std::chrono::milliseconds(300);
constexpr size_t kMaxValueText = 255;

// The library's settings are global to the process, so they are made once, whichever thread asks
// first. They have to stand before init_snmp, which reads the configuration and the MIBs.
void InitSnmpLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A client only: no state files, no MIB parser warnings on the console.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
        // The MIBs that Debian leaves out would fill the console with parser complaints.
        netsnmp_log_handler* quiet =
                netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
        init_snmp("tessaro");
        // From here on the library's messages are logged again.
        if (quiet) netsnmp_remove_loghandler(quiet);
    });
}

// Text beyond 511 characters is cut off.
std::string Format(const char* format, auto... args) {
    char text[512];
    snprintf(text, sizeof text, format, args...);
    return text;
}

std::string StepError(const char* step, unsigned number, int code) {
    // net-snmp's library error codes are negative numbers.
    return Format("SNMP Error: %s: %u|%u", step, number, unsigned(code < 0 ? -code : code));
}

std::string SessionError(void* session, const char* step, unsigned number = 0) {
    int libError = 0, sysError = 0;
    char* text = nullptr;
    if (session) {
        // The library allocates the text, so it is freed here; only the numeric code goes into the
        // message.
        snmp_sess_error(session, &libError, &sysError, &text);
        free(text);
    } else {
        libError = snmp_errno;
    }
    return StepError(step, number, libError);
}

// Gives exactly one text per variable, even if it is empty, because SnmpGetValues compares the
// number of texts with the number of identifiers.
std::string ValueText(const netsnmp_variable_list* var) {
    const size_t length = var->val_len;
    std::string text;
    switch (var->type) {
    case ASN_INTEGER:
        // The library keeps the value in a long, which may have 64 bits; the cast brings it back
        // to the 32 bits of the SNMP type.
        if (var->val.integer) text = std::to_string(int32_t(*var->val.integer));
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        if (var->val.integer) text = std::to_string(uint32_t(*var->val.integer));
        break;
    case ASN_COUNTER64:
        // The two halves are joined to 64 bits: high 1 and low 5 give 4294967301.
        if (var->val.counter64)
            text = std::to_string(uint64_t(var->val.counter64->high) << 32 |
                                  uint32_t(var->val.counter64->low));
        break;
    case ASN_BIT_STR:
    case ASN_OPAQUE:
        for (size_t i = 0; i < length && var->val.string; ++i)
            text += Format("0x%x", unsigned(var->val.string[i]));
        break;
    case ASN_OCTET_STR: {
        const u_char* bytes = var->val.string;
        if (!bytes) break;
        // One unprintable byte turns the whole string into hex: "A" followed by a line feed
        // becomes "<0x41><0x0a>". An empty string stays empty.
        if (std::all_of(bytes, bytes + length, [](u_char c) { return isprint(c) != 0; })) {
            text.assign(reinterpret_cast<const char*>(bytes), length);
        } else {
            for (size_t i = 0; i < length; ++i) text += Format("<0x%02x>", unsigned(bytes[i]));
        }
        break;
    }
    case ASN_NULL: text = "NULL"; break;
    case ASN_OBJECT_ID:
        // val_len counts bytes, not sub-identifiers, hence the division.
        for (size_t i = 0; var->val.objid && i < length / sizeof(oid); ++i)
            text += Format(".%lu", static_cast<unsigned long>(var->val.objid[i]));
        break;
    case ASN_IPADDRESS:
        if (var->val.string && length >= 4)
            text = Format("%d.%d.%d.%d", var->val.string[0], var->val.string[1], var->val.string[2],
                          var->val.string[3]);
        break;
    case ASN_NSAP: break;
    case SNMP_NOSUCHOBJECT: text = "No such object"; break;
    case SNMP_NOSUCHINSTANCE: text = "No such instance"; break;
    case SNMP_ENDOFMIBVIEW: text = " End of MibView"; break;
    default: text = "Invalid Type"; break;
    }
    if (text.size() > kMaxValueText) text.resize(kMaxValueText);
    return text;
}

// One query's answers, by request id: an answer that comes after its wait still lands in its
// own identifier's place.
struct Query {
    std::map<int, size_t> indexOfRequest;
    std::vector<std::vector<std::string>> answers;
    std::vector<bool> answered;
};

// Runs inside snmp_sess_read2 or snmp_sess_timeout. Time-outs, unknown request ids and second
// answers to the same request, as a retransmission can cause, are dropped. The return value 1
// tells the library that the request is finished with.
int OnAnswer(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu, void* magic) {
    auto* query = static_cast<Query*>(magic);
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !pdu) return 1;
    const auto found = query->indexOfRequest.find(requestId);
    if (found == query->indexOfRequest.end() || query->answered[found->second]) return 1;
    auto& texts = query->answers[found->second];
    for (const netsnmp_variable_list* var = pdu->variables; var; var = var->next_variable)
        texts.push_back(ValueText(var));
    query->answered[found->second] = true;
    return 1;
}

// Reads and retransmits for the session until request `index` is answered or `until` passes.
bool WaitForAnswer(void* session, const Query& query, size_t index,
                   std::chrono::steady_clock::time_point until, std::string& error) {
    const netsnmp_transport* transport = snmp_sess_transport(session);
    const int fd = transport ? transport->sock : -1;
    while (!query.answered[index]) {
        const auto now = std::chrono::steady_clock::now();
        // Running out of time is no error here: the identifier stays unanswered and the caller
        // goes on with the next one.
        if (now >= until) return true;
        // The cast rounds down, so with 0.4 ms left the wait would be 0 and the loop would spin;
        // the extra millisecond prevents that.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                    std::chrono::milliseconds(1);
        netsnmp_large_fd_set fds;
        // Sized by the descriptor, because a plain fd_set cannot hold numbers from FD_SETSIZE up.
        netsnmp_large_fd_set_init(&fds, fd + 1);
        int count = 0, block = 1;
        timeval next{};
        snmp_sess_select_info2(session, &count, &fds, &next, &block);
        netsnmp_large_fd_set_cleanup(&fds);
        // The library clears block when a retransmission is pending, and next then holds the time
        // until it is due. The wait must not be longer than that, or the repeat goes out late.
        if (!block) {
            const auto retry = std::chrono::milliseconds(next.tv_sec * 1000 + next.tv_usec / 1000);
            wait = std::min(wait, retry);
        }
        plat::net::WaitItem item{fd, plat::net::kReadable, 0};
        const int ready = plat::net::WaitReady(&item, 1, int(wait.count()));
        if (ready > 0) {
            netsnmp_large_fd_set readable;
            netsnmp_large_fd_set_init(&readable, fd + 1);
            NETSNMP_LARGE_FD_SET(fd, &readable);
            const int read = snmp_sess_read2(session, &readable);
            netsnmp_large_fd_set_cleanup(&readable);
            if (read != 0) {
                error = SessionError(session, "snmp_sess_read");
                return false;
            }
        } else if (ready == 0) {
            // Sends the repeats that are due and does nothing when the wait ended for another
            // reason.
            snmp_sess_timeout(session);
        } else if (errno != EINTR) {
            error = StepError("poll", 0, errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> SnmpGetValues(const std::string& address, const std::string& community,
                                       const std::vector<std::string>& identifiers,
                                       std::string& error) {
    error.clear();
    if (address.empty()) {
        error = "Invalid address";
        return {};
    }
    if (identifiers.empty()) {
        error = "OID List empty";
        return {};
    }
    if (community.empty()) {
        error = "Community string empty";
        return {};
    }
    InitSnmpLibrary();

    // The callback gets a pointer to this local object, so the session has to be closed before the
    // function returns.
    Query query;
    query.answers.resize(identifiers.size());
    query.answered.assign(identifiers.size(), false);

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_1;
    // The settings take pointers to writable text, so the constant arguments are copied.
    std::string peer = address;
    settings.peername = peer.data();
    std::string secret = community;
    settings.community = reinterpret_cast<u_char*>(secret.data());
    settings.community_len = secret.size();
    settings.timeout = kAgentTimeoutUs;
    settings.retries = kAgentRetries;
    settings.callback = OnAnswer;
    settings.callback_magic = &query;
    void* session = snmp_sess_open(&settings);
    if (!session) {
        error = StepError("snmp_sess_open", 0, snmp_errno);
        return {};
    }

    for (size_t i = 0; i < identifiers.size(); ++i) {
        oid name[MAX_OID_LEN];
        // On entry the capacity of name, after parsing the length of the identifier.
        size_t nameLength = MAX_OID_LEN;
        if (!snmp_parse_oid(identifiers[i].c_str(), name, &nameLength)) {
            error = StepError("snmp_parse_oid", 0, snmp_errno);
            break;
        }
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        if (!pdu) {
            error = StepError("snmp_pdu_create", unsigned(nameLength), snmp_errno);
            break;
        }
        if (!snmp_add_null_var(pdu, name, nameLength)) {
            // The request belongs to this function until it has been sent; after that the library
            // frees it. Each failure before that point therefore frees it here.
            snmp_free_pdu(pdu);
            error = StepError("snmp_add_null_var", unsigned(nameLength), snmp_errno);
            break;
        }
        // The id is read and registered before sending, because the request may not be touched
        // afterwards and OnAnswer finds its place through the id.
        const int requestId = pdu->reqid;
        query.indexOfRequest[requestId] = i;
        if (!snmp_sess_async_send(session, pdu, OnAnswer, &query)) {
            snmp_free_pdu(pdu);
            error = SessionError(session, "snmp_sess_async_send");
            break;
        }
        // Each identifier gets its own 300 ms, so ten identifiers at a silent agent take about
        // three seconds.
        if (!WaitForAnswer(session, query, i, std::chrono::steady_clock::now() + kAnswerWait,
                           error))
            break;
    }
    snmp_sess_close(session);

    std::vector<std::string> values;
    // An unanswered identifier leaves no placeholder: if the second of three is missing, the third
    // one's text moves up to index 1. The error set below tells the caller that positions no
    // longer match.
    for (auto& texts : query.answers)
        for (auto& text : texts) values.push_back(std::move(text));
    if (error.empty() && values.size() != identifiers.size())
        error = "Empty result, unknown error. Please check network settings.";
    return values;
}

std::string Base64Encode(const void* bytes, size_t length) {
    std::string out(Base64Length(length), '\0');
    Base64Encode(bytes, length, out.data());
    return out;
}

namespace {

// Two output characters per 12 input bits: image files of a megabyte are encoded per push.
struct Base64Pairs {
    char pairs[4096][2];
    Base64Pairs() {
        // The index holds two 6-bit values: 77 is 1 and 13, which gives "BN".
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kBase64Alphabet[i >> 6];
            pairs[i][1] = kBase64Alphabet[i & 63];
        }
    }
};

}  // namespace

#if defined(__x86_64__)
// Twelve bytes to sixteen characters per step with SSSE3 shuffles and multiplies (the usual
// vector form of Base64); returns the bytes done, leaving fewer than 16 to the caller.
__attribute__((target("ssse3"))) size_t Base64EncodeVector(const uint8_t* in, size_t length,
                                                           char* out) {
    size_t i = 0;
    // Each group of three bytes a, b, c becomes b, a, c, b, so that every 6-bit field lies whole
    // within one 16-bit lane.
    const simd::V128i spread = simd::Lanes8x16(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const simd::V128i shifts =
            simd::Lanes8x16('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                            '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // A step loads 16 bytes but uses 12, so the bound is 16 to keep the load inside the input.
    for (; i + 16 <= length; i += 12, out += 16) {
        simd::V128i v = simd::Load128(in + i);
        v = simd::ShuffleBytes(v, spread);
        // The multiplications stand in for shifts that differ by lane: the high halves move two
        // fields right by 10 and 6 bits, the low halves below move the other two left by 4 and 8.
        // Together they give one 6-bit index per byte.
        const simd::V128i high = simd::MulHighU16(simd::And(v, simd::Fill32x4(0x0fc0fc00)),
                                                  simd::Fill32x4(0x04000040));
        const simd::V128i low = simd::MulLowI16(simd::And(v, simd::Fill32x4(0x003f03f0)),
                                                simd::Fill32x4(0x01000010));
        const simd::V128i indices = simd::Or(high, low);
        // Maps each index to the slot in shifts with the distance to its character. 0 to 51 give
        // 0, 52 to 61 give 1 to 10, 62 gives 11 and 63 gives 12; indices below 26 are then moved
        // to slot 13. So 5 takes 'A' and becomes 'F', 30 takes 'a' - 26 and becomes 'e'.
        simd::V128i select = simd::SubSatU8(indices, simd::Fill8x16(51));
        select = simd::Or(select, simd::And(simd::GreaterI8(simd::Fill8x16(26), indices),
                                            simd::Fill8x16(13)));
        const simd::V128i chars = simd::AddI8(simd::ShuffleBytes(shifts, select), indices);
        simd::Store(out, chars);
    }
    return i;
}
#endif

// With 100 bytes the vector loop does 96, the six-byte loop finds too few left, the three-byte
// loop takes 3 and the tail pads the last one, 136 characters in all. Each loop leaves i at a
// multiple of 3, otherwise the groups would shift.
void Base64Encode(const void* bytes, size_t length, char* out) {
    static const Base64Pairs table;
    const auto* in = static_cast<const uint8_t*>(bytes);
    size_t i = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        i = Base64EncodeVector(in, length, out);
        out += i / 3 * 4;
    }
#endif
    // Six bytes per step through one 8-byte load: 48 bits, four pairs, one 8-byte store (the
    // pairs land in order on a little-endian machine).
    static_assert(std::endian::native == std::endian::little);
    auto pair = [&](uint64_t bits) {
        uint16_t p;
        std::memcpy(&p, table.pairs[bits & 4095], 2);
        return uint64_t(p);
    };
    for (; i + 8 <= length; i += 6, out += 8) {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = v << 8 | in[i + k];  // big-endian; compiles to a bswap
        // The lowest 16 bits of v are two bytes that the next step loads again, which is why the
        // loop needs 8 bytes but advances by 6.
        const uint64_t chars =
                pair(v >> 52) | pair(v >> 40) << 16 | pair(v >> 28) << 32 | pair(v >> 16) << 48;
        std::memcpy(out, &chars, 8);
    }
    for (; i + 3 <= length; i += 3, out += 4) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(out, table.pairs[v >> 12], 2);
        std::memcpy(out + 2, table.pairs[v & 4095], 2);
    }
    // One byte "M" gives "TQ==", two bytes "Ma" give "TWE="; the missing bits count as zero. With
    // nothing left over no padding is written.
    if (const size_t rest = length - i; rest > 0) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        out[0] = kBase64Alphabet[v >> 18];
        out[1] = kBase64Alphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}
