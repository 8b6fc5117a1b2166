// lumx_configurefromfile: a text file of sections and "name[first,second] = value" lines, each
// set into the handle's registry as if the caller had set it.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detectors/lumx/Lumx.h"
#include "detectors/lumx/LumxModule.h"

namespace {

constexpr const char* kReaderTag = "lumx";
constexpr size_t kLineChars = 1023;

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Decimal the usual way: leading blanks, one sign, digits until the first other character;
// false when the number lies outside int (it would wrap).
bool Decimal(const std::string& text, int* out) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Names the "Detector" section may carry for other programs of the detector's setup.
bool OtherProgramsName(const std::string& name) {
    for (const char* known :
         {"BeltSpeed", "PhysicalModuleCount", "BaseIntegrationTime", "EnabledModuleBitmap"})
        if (name == known) return true;
    return false;
}

struct Lookup {
    unsigned id = 0;
    unsigned type = 0;
    unsigned access = 0;
};

}  // namespace

// The registry is the core's; the reader reaches it through these two.
namespace lumx {
bool FindParameterByName(LUMX_HANDLE h, const char* name, unsigned* id, unsigned* type,
                         unsigned* access);
LogContext* HandleLog(LUMX_HANDLE h);
}  // namespace lumx

LUMX_API int lumx_configurefromfile(LUMX_HANDLE h, const char* path) {
    lumx::LogContext* log = lumx::HandleLog(h);
    if (!log) return 5;
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        lumx::log_message(log, kReaderTag, lumx::kLogError,
                          "Could not open configuration file '%s'", path ? path : "");
        return 1;
    }
    std::string section;
    std::string line;
    bool comment = false;
    int result = 0;
    while (result == 0) {
        int c = std::fgetc(file);
        // A last line without a line feed counts only when a comment ended it.
        if (c == EOF && (!comment || line.empty())) break;
        const bool last = c == EOF;
        if (last) c = '\n';
        if (c != '\n') {
            if (c == '#' || c == ';') comment = true;
            if (!comment && line.size() < kLineChars) line.push_back(static_cast<char>(c));
            continue;
        }
        const std::string text = Trim(line);
        line.clear();
        comment = false;
        if (text.empty()) continue;
        if (text[0] == '[') {
            const size_t close = text.find(']');
            section = Trim(
                    text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            lumx::log_message(log, kReaderTag, lumx::kLogDebug,
                              "Processing configuration file section >>%s<<", section.c_str());
            continue;
        }
        if (section == "VORN") continue;  // the frame library's own settings
        if (section != "LUMX" && section != "Detector" && section != "Grabber") {
            lumx::log_message(log, kReaderTag, lumx::kLogWarning,
                              "Unknown section name '%s' in configuration file", section.c_str());
            continue;
        }
        const size_t nameEnd = text.find_first_of("[=");
        const std::string name = Trim(text.substr(0, nameEnd));
        int first = 0, second = 0;
        bool inRange = true;
        std::string value;
        if (nameEnd != std::string::npos && text[nameEnd] == '[') {
            const size_t close = text.find(']', nameEnd);
            const std::string indices =
                    text.substr(nameEnd + 1, close == std::string::npos ? std::string::npos
                                                                        : close - nameEnd - 1);
            const size_t comma = indices.find(',');
            inRange = Decimal(indices.substr(0, comma), &first);
            if (comma != std::string::npos)
                inRange = Decimal(indices.substr(comma + 1), &second) && inRange;
        }
        const size_t equals = text.find('=');
        // A line without "=" has no value: it sets nothing.
        if (equals == std::string::npos) {
            lumx::log_message(log, kReaderTag, lumx::kLogWarning, "%s parameter '%s' has no value.",
                              section.c_str(), name.c_str());
            continue;
        }
        value = Trim(text.substr(equals + 1));
        Lookup found;
        if (!lumx::FindParameterByName(h, name.c_str(), &found.id, &found.type, &found.access)) {
            if (!(section == "Detector" && OtherProgramsName(name)))
                lumx::log_message(log, kReaderTag, lumx::kLogWarning,
                                  "Could not find %s parameter with name %s", section.c_str(),
                                  name.c_str());
            continue;
        }
        if (!(found.access & lumx::kSet)) {
            lumx::log_message(log, kReaderTag, lumx::kLogWarning,
                              "%s parameter '%s' is not configurable.", section.c_str(),
                              name.c_str());
            result = 1;
            break;
        }
        int number = 0;
        if (found.type == lumx::kInt && !(inRange && Decimal(value, &number))) {
            // The parameter's own range is its module's to check; a number past int is not one.
            lumx::log_message(log, kReaderTag, lumx::kLogWarning,
                              "%s parameter '%s': '%.40s' or its indices outside %d .. %d, not set.",
                              section.c_str(), name.c_str(), value.c_str(), INT_MIN, INT_MAX);
            result = 1;  // as a value the module refuses
            continue;
        }
        const int rc = found.type == lumx::kInt ? lumx_set_ii(h, found.id, first, second, number)
                                                : lumx_set_s(h, found.id, value.c_str());
        if (rc != 0) {
            lumx::log_message(log, kReaderTag, lumx::kLogWarning,
                              "Error whilst setting %s parameter '%s'.", section.c_str(),
                              name.c_str());
            result = 1;
        }
    }
    std::fclose(file);
    return result;
}
