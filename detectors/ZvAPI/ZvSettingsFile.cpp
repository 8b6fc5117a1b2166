// The settings dump and the parameter-file reader of the common settings.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "detectors/ZvAPI/ZvBaseInterface.h"

namespace {

// Writes the common settings to a text file and reads such a file back. PrintCurrentSettings
// collects lines of the form "key: value" in one string and writes it at the end. LoadParameters
// reads a size-limited file, lets ParameterText drop comments and find keys, collects values in
// locals, checks them together and only then stores them. The key names are therefore a contract
// between the two: a required key renamed on one side makes a dump unreadable.
// FindParameterFileName separately gets the name of a parameter file out of detector.cnf.
constexpr size_t kLineBuffer = 1024;
// The longest data address LoadParameters accepts; a longer one is refused, not cut.
constexpr size_t kMaxDataAddress = 203;
// A parameter file, or detector.cnf, holds some hundred short lines: a larger file is refused
// before it is held in memory.
constexpr size_t kMaxParameterFile = size_t(1) << 20;

// The file's bytes, at most `limit` of them; false with `tooLarge` when the file holds more.
bool ReadBounded(const char* path, size_t limit, std::string& out, bool& tooLarge) {
    tooLarge = false;
    out.clear();
    std::ifstream in(path, std::ios::binary);
    // Returns false with tooLarge still false, which is how a file that cannot be opened differs
    // from one that is too big.
    if (!in) return false;
    // One byte more than allowed is asked for, because getting it proves that the file is too
    // large. With a limit of 4, a file of 4 bytes passes and one of 5 or more does not.
    out.resize(limit + 1);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A file shorter than the buffer ends the read early, and gcount tells how much of it is real
    // data.
    out.resize(static_cast<size_t>(in.gcount()));
    tooLarge = out.size() > limit;
    if (tooLarge) out.clear();
    return !tooLarge;
}
// The number of entries in each threshold list. It bounds the loops that read and dump them, so a
// larger count does not run past the arrays.
constexpr int kMaxSweep = 16;
// The slab count has to stay below this number, while the combine list may use all 100 places.
constexpr int kMaxSlabs = 100;

// One formatted line, cut to its buffer when longer.
void Add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string& out, const char* format, ...) {
    char line[kLineBuffer];
    va_list args;
    va_start(args, format);
    // The returned length is that of the full text, so a value of 1024 or more means the line was
    // cut to 1023 characters.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A cut line keeps its line end, so that the next key still starts a line.
    const size_t length = std::strlen(format);
    // Index 1022 is the last character before the terminating zero. The check looks at the format,
    // so only text meant to end a line gets the line end back.
    if (n >= static_cast<int>(sizeof line) && length > 0 && format[length - 1] == '\n')
        line[sizeof line - 2] = '\n';
    out += line;
}

// A zero byte counts as a line end too, so stray binary content cannot join two entries.
bool LineEnd(char c) { return c == '\n' || c == '\r' || c == 0; }
// The cast is needed because isalnum is undefined for negative char values.
bool KeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text of a parameter file with its comments turned into line ends.
class ParameterText {
public:
    // Text from "#" up to the line end is dropped and one carriage return takes its place. The
    // outer loop then steps over the original line end, so the return separates the lines: "ROI_X:
    // 5 # left" followed by "ROI_Y: 6" stays two entries. A "#" inside quotes starts a comment as
    // well.
    explicit ParameterText(const std::string& raw) {
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '#') {
                text_ += raw[i];
                continue;
            }
            while (i < raw.size() && !LineEnd(raw[i])) ++i;
            text_ += '\r';
        }
    }

    // Where the value of `key` begins: the key stands at the start of a line (blanks before it
    // allowed) and is a whole word, so "Num_Frames:" never matches "TDS_Num_Frames:" nor
    // combine_slabs_1 the line of combine_slabs_10.
    std::optional<size_t> Find(const std::string& key) const {
        // A hit that fails the tests is passed over and the search goes on one character later. If
        // a key stands in the file twice, the first line that qualifies counts.
        for (size_t at = text_.find(key); at != std::string::npos; at = text_.find(key, at + 1)) {
            size_t b = at;
            while (b > 0 && (text_[b - 1] == ' ' || text_[b - 1] == '\t')) --b;
            const bool lineStart = b == 0 || LineEnd(text_[b - 1]);
            const size_t end = at + key.size();
            // Keys given with their colon pass by their own last character. Those without one
            // depend on the next character: combine_slabs_1 is refused where a 0 follows.
            const bool whole = end >= text_.size() || !KeyChar(text_[end]) || !KeyChar(key.back());
            if (lineStart && whole) return end;
        }
        return std::nullopt;
    }

    // Where the number of `key` begins on the key's own line (characters up to the first
    // digit are skipped) and whether a "-" right before it makes it negative.
    std::optional<std::pair<size_t, bool>> Number(const std::string& key) const {
        const auto at = Find(key);
        if (!at) return std::nullopt;
        size_t i = *at;
        // Stops at the line end, so a key without a value does not pick up the number of the next
        // line.
        while (i < text_.size() && !LineEnd(text_[i]) &&
               !std::isdigit(static_cast<unsigned char>(text_[i])))
            ++i;
        if (i >= text_.size() || LineEnd(text_[i])) return std::nullopt;
        // For "Gap_Time_us: -5" the position is that of the 5 and the flag is true. The first test
        // keeps the look-back from reaching into the key itself.
        return std::make_pair(i, i > *at && text_[i - 1] == '-');
    }

    // Takes digits up to the first other character, so "30.5" reads as 30. An absent key and a
    // line without digits give the same empty result.
    std::optional<long> Integer(const std::string& key) const {
        const auto n = Number(key);
        if (!n) return std::nullopt;
        long v = 0;
        // The value is held at INT_MAX after each digit, so a long run of digits cannot overflow a
        // 64-bit long, and callers can cast to int without loss.
        for (size_t i = n->first;
             i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])); ++i)
            v = std::min<long>(v * 10 + (text_[i] - '0'), INT_MAX);
        return n->second ? -v : v;
    }

    // Read in single precision; a value beyond it is not read (stored as infinite, the
    // dump would write "inf", which no reader takes back).
    std::optional<double> Float(const std::string& key) const {
        const auto n = Number(key);
        if (!n) return std::nullopt;
        // Parsing starts at the digit, after the sign, which is why the sign is applied
        // afterwards.
        const float v = std::strtof(text_.c_str() + n->first, nullptr);
        if (!std::isfinite(v)) return std::nullopt;
        return static_cast<double>(n->second ? -v : v);
    }

    // One token after blanks and colons, without white space and double quotes.
    std::optional<std::string> Token(const std::string& key) const {
        const auto at = Find(key);
        if (!at) return std::nullopt;
        size_t i = *at;
        while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == ':')) ++i;
        if (i >= text_.size() || LineEnd(text_[i])) return std::nullopt;
        std::string token;
        for (; i < text_.size() && !std::isspace(static_cast<unsigned char>(text_[i])) &&
               text_[i] != 0;
             ++i)
            if (text_[i] != '"') token += text_[i];
        return token;
    }

private:
    std::string text_;
};

// Carries the message of the first problem out of the nested lambdas and loops of LoadParameters,
// whose own catch turns it into LastErrorText.
struct ReadFailure {
    std::string text;
};

}  // namespace

// The text is complete before the file is opened, and an existing file is replaced. Everything
// after "#" is for human readers, since ParameterText drops it. When a key is added here,
// LoadParameters needs a matching read for it to survive a round trip.
TOLBEK_ReturnCode ZvBaseInterface::PrintCurrentSettings(const char* path) {
    std::string out;
    // Asks isAlive only when there is a handle; the result also decides whether the device section
    // is written at the end.
    const bool connected = ConnectionHandle != nullptr && isAlive();
    Add(out, "# API_Settings_File_Version: %d \n", SettingsFileVersion);
    Add(out, "# API_Version: %d.%d.%d.%d\n", ApiVersion[0], ApiVersion[1], ApiVersion[2],
        ApiVersion[3]);
    char when[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills a local structure, so another thread's time conversion cannot change it before it is
    // formatted.
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    Add(out, "# Time_API_Param_Requested: %s\n", when);
    out += "\n";
    Add(out, "Num_Frames: %d\n", Num_Frames);
    Add(out, "Frame_Rate: %f\n", Frame_Rate);
    Add(out, "Gap_Time_us: %d\n", Gap_Time_us);
    Add(out, "CCR_Type: %d\n", CCR_Type);
    Add(out, "Anti_Coincidence: %d\n", Anti_Coincidence);
    Add(out, "ROI_X: %d\nROI_Y: %d\nROI_Width: %d\nROI_Height: %d\n", static_cast<int>(ROI_X),
        static_cast<int>(ROI_Y), static_cast<int>(ROI_Width), static_cast<int>(ROI_Height));
    Add(out, "TDS_Enabled: %d\nTDS_Step_Size: %d\nTDS_Row_Offset: %d\n", Tds.Enabled, Tds.StepSize,
        Tds.RowOffset);
    Add(out, "TDS_Frame_Height: %d\nTDS_Num_Frames: %d\nTDS_Bit_Depth: %d\n", Tds.FrameHeight,
        Tds.NumFrames, Tds.BitDepth);
    Add(out, "TDS_HE_Truncation: %d\nTDS_TE_Truncation: %d\nTDS_PreScaler: %d\n", Tds.HETruncation,
        Tds.TETruncation, TDS_PreScaler);
    Add(out, "HV_TC: %d\nHV_T1: %d\nHV_T2: %d\n", static_cast<int>(HV_TC), static_cast<int>(HV_T1),
        static_cast<int>(HV_T2));
    Add(out, "HV_Idle_TC: %d\nHV_Idle_T1: %d\nHV_Idle_T2: %d\n", static_cast<int>(HV_Idle_TC),
        static_cast<int>(HV_Idle_T1), static_cast<int>(HV_Idle_T2));
    Add(out, "FrameRate_During_IdleTime: %f\n", FrameRate_During_IdleTime);
    Add(out, "Threshold_Low_Coarse: %d\nThreshold_Low_Fine: %d\n", Threshold_Low_Coarse,
        Threshold_Low_Fine);
    Add(out, "Threshold_High_Coarse: %d\nThreshold_High_Fine: %d\n", Threshold_High_Coarse,
        Threshold_High_Fine);
    Add(out, "Threshold_Block_Coarse: %d  # only for Kelmora\n", Threshold_Block_Coarse);
    Add(out, "Threshold_Block_Fine: %d  # only for Kelmora\n", Threshold_Block_Fine);
    Add(out, "Threshold_KV_1: %d\nThreshold_KV_2: %d\n", Threshold_KV_1, Threshold_KV_2);
    Add(out, "Pattern_Selection_Mode: %d\n", Pattern_Selection_Mode);
    for (int i = 0; i < 4; ++i)
        Add(out, "Pattern_Selection_Type_%d: %d\n", i + 1, Pattern_Selection_Type[i]);
    for (int i = 0; i < 4; ++i)
        Add(out, "Pattern_Selection_Value_%d: %d\n", i + 1, Pattern_Selection_Value[i]);
    Add(out, "Send_Frame_Descriptor_Option: %d\n", Send_Frame_Descriptor_Option ? 1 : 0);
    Add(out, "Auto_Trigger_Threshold: %d\n", Auto_Trigger_Threshold);
    Add(out, "Trigger_Start_Delay: %d\n", Trigger_Start_Delay);
    // No line end yet: the explanation that follows is added to the same line as a comment.
    Add(out, "Data_Mode: %d ", Data_Mode);
    Add(out, " # %d=TOLBEK_DM_CONTINUOUS, %d=TOLBEK_DM_FIXED_NUMBER\n", 1, 2);
    Add(out, "ENERGY_Mode: %d ", ENERGY_Mode);
    Add(out, " # %d=ZV_ENERGY_SINGLE, %d=ZV_ENERGY_DUAL\n", 0, 1);
    // A mode outside the range is written as a word without digits. LoadParameters then finds no
    // number on that line and refuses the file instead of taking over a bad mode. Binning_Mode is
    // treated alike.
    if (Trigger_Mode >= 0 && Trigger_Mode <= 2)
        Add(out, "Trigger_Mode: %d ", Trigger_Mode);
    else
        out += "Trigger_Mode: ZV_TRIGGERMODE_UNDEFINED ";
    Add(out, " # %d=ZV_TRIGGERMODE_SEQUENCE, %d=ZV_TRIGGERMODE_FRAME, %d=ZV_TRIGGERMODE_AUTOTRIG\n",
        0, 1, 2);
    Add(out, "Trigger_Type: %d ", Trigger_Type);
    Add(out,
        " # %d=ZV_TRIGGERTYPE_SOFTWARE, %d=ZV_TRIGGERTYPE_HARDWARE, "
        "%d=ZV_TRIGGERTYPE_PULSEDURATION\n",
        0, 1, 2);
    if (Binning_Mode >= 1 && Binning_Mode <= 4)
        Add(out, "Binning_Mode: %d ", Binning_Mode);
    else
        out += "Binning_Mode: ZV_BINNINGMODE_UNDEFINED  ";
    Add(out,
        " # %d=ZV_BINNINGMODE_1X1, %d=ZV_BINNINGMODE_2X2, %d=ZV_BINNINGMODE_4X4, "
        "%d=ZV_BINNINGMODE_8X8\n",
        1, 2, 3, 4);
    Add(out, "Binning_X: %d\nBinning_Y: %d\n", Binning_X, Binning_Y);
    // The line is left out when the type has no name.
    if (const char* name = DetectorTypeName(GetDetectorType("")))
        Add(out, "Detector_Type: %s\n", name);
    Add(out, "Detector_Is_Connected: %d\n", connected ? 1 : 0);
    Add(out, "UseOptionThresholdSweep: %d\n", UseOptionThresholdSweep ? 1 : 0);
    // With the sweep off, the stored counts are not shown: the file says 1 for each, and just the
    // first entry of each list is written.
    Add(out, "NumFrames_PerThreshold: %d\n", UseOptionThresholdSweep ? NumFrames_PerThreshold : 1);
    const int lows = UseOptionThresholdSweep ? NumMultiThresholdInKV_Low : 1;
    Add(out, "NumMultiThresholdInKV_Low: %d\n", lows);
    // The count itself is written as it is, but the entries stop at the array size.
    for (int i = 0; i < std::min(lows, kMaxSweep); ++i)
        Add(out, "MultiThresholdInKV_Low_%d: %d\n", i + 1, MultiThresholdInKV_Low[i]);
    const int highs = UseOptionThresholdSweep ? NumMultiThresholdInKV_High : 1;
    Add(out, "NumMultiThresholdInKV_High: %d\n", highs);
    for (int i = 0; i < std::min(highs, kMaxSweep); ++i)
        Add(out, "MultiThresholdInKV_High_%d: %d\n", i + 1, MultiThresholdInKV_High[i]);
    Add(out, "num_tds_slabs: %d\n", Slabs.NumSlabs);
    // The conversion to unsigned catches negative counts too, since -1 becomes a very large
    // number. A comment then stands in place of the slab entries; a count of 0 writes neither.
    if (static_cast<unsigned>(Slabs.NumSlabs) > 99) {
        Add(out, "# number of tds slabs is more than allowed max num tds slabs num_tds_slabs: %d\n",
            kMaxSlabs);
    } else if (Slabs.NumSlabs >= 1) {
        for (int i = 0; i < Slabs.NumSlabs; ++i) {
            Add(out, "tds_slab_offset_%d: %d\n", i + 1, Slabs.Slabs[i].Offset);
            Add(out, "tds_slab_height_%d: %d\n", i + 1, Slabs.Slabs[i].Height);
            Add(out, "tds_slab_type_%d: %d\n", i + 1, Slabs.Slabs[i].Type);
        }
        // The combine list has no count of its own and ends at the first 0 or after 100 entries.
        for (int i = 0; i < kMaxSlabs && Slabs.Combine[i] != 0; ++i)
            Add(out, "combine_slabs_%d: %d\n", i + 1, Slabs.Combine[i]);
    }
    Add(out, "Option_Line_Binning: %d\nOption_Frames_Interlaced: %d\n", Option_Line_Binning,
        Option_Frames_Interlaced);
    Add(out, "data_address_ip: \"%s\"\t# if empty then default will be used\n",
        DataAddressIp.c_str());
    Add(out, "data_address_port: %d\t# if 0 then default port will be used (45002)\n",
        DataAddressPort);
    out += "\n\n\n#-------------------- General information, not used for setup "
           "---------------------------\n";
    if (connected) {
        // Prints the address from its highest byte down.
        Add(out, "device_ip: %d.%d.%d.%d\n", static_cast<int>(DeviceIp >> 24 & 0xFF),
            static_cast<int>(DeviceIp >> 16 & 0xFF), static_cast<int>(DeviceIp >> 8 & 0xFF),
            static_cast<int>(DeviceIp & 0xFF));
        Add(out, "host_ip: %s\n", HostIp.c_str());
        // Added directly and not through Add, so it is not cut to the line buffer.
        out += GetDetectorInfo();
        if (!ParameterFile.empty()) Add(out, "parameter_file: \"%s\"\n", ParameterFile.c_str());
    } else {
        out += "# No device is connected\n";
    }

    // A null path takes the same way out as a file that cannot be opened.
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (!f) {
        char text[200];
        // A long path is cut to fit the message buffer.
        std::snprintf(text, sizeof text, "Problem writing to file %s", path ? path : "");
        LastErrorText = text;
        return ZV_RESULT_NOT_AVAILABLE;
    }
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    return 1;
}

// Works in four stages: read the file, parse into locals, check, store. The first three can fail,
// and they touch nothing but LastErrorText, so after a refused file the earlier settings are still
// complete. New settings should keep to this order, with no check that can throw once storing has
// begun.
TOLBEK_ReturnCode ZvBaseInterface::LoadParameters(const char* path) {
    std::string raw;
    bool tooLarge = false;
    // A null path skips the read and leaves the text empty, which the test for empty text reports.
    if (path) ReadBounded(path, kMaxParameterFile, raw, tooLarge);
    if (tooLarge) {
        LastErrorText = ZvFormat("Parameter file %s refused: more than %zu bytes", path, kMaxParameterFile);
        return ZV_RESULT_FAILED;
    }
    // A file that cannot be opened and one without content give the same message.
    if (raw.empty()) {
        LastErrorText = std::string("Problem reading parameter file ") + (path ? path : "");
        return ZV_RESULT_FAILED;
    }
    const ParameterText file(raw);
    // For required keys: both an absent key and one without a number end the load with the given
    // message.
    auto need = [&](const char* key, const char* message) {
        const auto v = file.Integer(key);
        if (!v) throw ReadFailure{message};
        return static_cast<int>(*v);
    };
    // For optional keys: the caller chooses the value that stands for a missing key, and that
    // choice decides whether the checks accept it.
    auto option = [&](const std::string& key, int missing) {
        const auto v = file.Integer(key);
        return v ? static_cast<int>(*v) : missing;
    };
    // Threshold keys are also found in their old misspelling.
    auto threshold = [&](const char* name) {
        const std::string key = std::string("Threshold_") + name + ":";
        auto v = file.Integer(key);
        if (!v) v = file.Integer(std::string("Threashold_") + name + ":");
        if (!v) throw ReadFailure{std::string("Problem reading Threshold_") + name};
        return static_cast<int>(*v);
    };
    try {
        // The only setting parsed with its fraction; the others go through Integer.
        const auto rate = file.Float("Frame_Rate:");
        if (!rate) throw ReadFailure{"Problem reading Frame_Rate"};
        const double frameRate = *rate;
        const int numFrames = need("Num_Frames:", "Problem reading Num_Frames");
        const int gap = need("Gap_Time_us:", "Problem reading Gap_Time");
        const int ccr = need("CCR_Type:", "Problem reading CCR_Type");
        // The -1 for a missing key fails the later range check, so the key is in effect required,
        // only with another message. The two Option_ keys below work the same way, while for
        // Binning_X and Binning_Y -1 means that the binning mode decides.
        const int anti = option("Anti_Coincidence:", -1);
        const int roiX = need("ROI_X:", "Problem reading ROI_X");
        const int roiY = need("ROI_Y:", "Problem reading ROI_Y");
        const int roiW = need("ROI_Width:", "Problem reading ROI_Width");
        const int roiH = need("ROI_Height:", "Problem reading ROI_Height");
        const int tdsOn = need("TDS_Enabled:", "Problem reading TDS_Enabled");
        const int step = need("TDS_Step_Size:", "Problem reading TDS_Step_Size");
        const int rowOffset = need("TDS_Row_Offset:", "Problem reading TDS_Row_Offset");
        const int frameHeight = need("TDS_Frame_Height:", "Problem reading TDS_Frame_Height");
        const int tdsFrames = need("TDS_Num_Frames:", "Problem reading TDS_Num_Frames");
        const int bitDepth = need("TDS_Bit_Depth:", "Problem reading TDS_Bit_Depth");
        const int he = need("TDS_HE_Truncation:", "Problem reading TDS_HE_Truncation");
        const int te = need("TDS_TE_Truncation:", "Problem reading TDS_TE_Truncation");
        const int prescaler = need("TDS_PreScaler:", "Problem reading TDS_PreScaler");
        const int tc = need("HV_TC:", "Problem reading HV_TC");
        const int t1 = need("HV_T1:", "Problem reading HV_T1");
        const int t2 = need("HV_T2:", "Problem reading HV_T2:");
        const int idleTc = need("HV_Idle_TC:", "Problem reading HV_Idle_TC");
        const int idleT1 = need("HV_Idle_T1:", "Problem reading HV_Idle_T1");
        const int idleT2 = need("HV_Idle_T2:", "Problem reading HV_Idle_T2");
        // Read as an integer although the dump writes it with decimals: "30.000000" gives 30.
        const int idleRate =
                need("FrameRate_During_IdleTime:", "Problem reading FrameRate_During_IdleTime");
        const int lowCoarse = threshold("Low_Coarse");
        const int lowFine = threshold("Low_Fine");
        const int highCoarse = threshold("High_Coarse");
        const int highFine = threshold("High_Fine");
        const int kv1 = threshold("KV_1");
        const int kv2 = threshold("KV_2");
        const int patternMode =
                need("Pattern_Selection_Mode:", "Problem reading Pattern_Selection_Mode");
        int patternType[4], patternValue[4];
        // A missing pattern type or value is stored as -1; no check refuses it.
        for (int i = 0; i < 4; ++i)
            patternType[i] = option(ZvFormat("Pattern_Selection_Type_%d:", i + 1), -1);
        patternValue[0] = option("Pattern_Selection_Value_1:", -1);
        for (int i = 1; i < 4; ++i)
            patternValue[i] = option(ZvFormat("Pattern_Selection_Value_%d", i + 1), -1);
        const int autoTrigger =
                need("Auto_Trigger_Threshold:", "Problem reading Auto_Trigger_Threshold");
        const int startDelay = need("Trigger_Start_Delay:", "Problem reading Trigger_Start_Delay");
        const int energy = need("ENERGY_Mode:", "Problem reading ENERGY_Mode");
        const int dataMode = need("Data_Mode:", "Problem reading Data_Mode");
        const int descriptor = need("Send_Frame_Descriptor_Option:",
                                    "Problem reading Send_Frame_Descriptor_Option");
        const int triggerMode = need("Trigger_Mode:", "Problem reading Trigger_Mode");
        const int triggerType = need("Trigger_Type:", "Problem reading Trigger_Type");
        const int binningMode = need("Binning_Mode:", "Problem reading Binning_Mode");
        const int lineBinning = option("Option_Line_Binning:", -1);
        const int interlaced = option("Option_Frames_Interlaced:", -1);
        const int binX = option("Binning_X:", -1);
        const int binY = option("Binning_Y:", -1);
        const int sweep = option("UseOptionThresholdSweep:", 0);
        const int lowCount = option("NumMultiThresholdInKV_Low:", 0);
        const int highCount = option("NumMultiThresholdInKV_High:", 0);
        const int perThreshold = option("NumFrames_PerThreshold:", 1);
        // Reading stops at 16 entries even if the file announces more. An oversized high count is
        // refused later in any case, an oversized low count only with the sweep on; otherwise it
        // is limited when stored.
        int lowList[kMaxSweep] = {}, highList[kMaxSweep] = {};  // missing entries read 0
        for (int i = 0; i < std::min(lowCount, kMaxSweep); ++i)
            lowList[i] = option(ZvFormat("MultiThresholdInKV_Low_%d", i + 1), 0);
        for (int i = 0; i < std::min(highCount, kMaxSweep); ++i)
            highList[i] = option(ZvFormat("MultiThresholdInKV_High_%d", i + 1), 0);

        // The slabs go into a copy, so that a failed read changes nothing.
        ZVAPI_TDSSettings_Slabs slabs = Slabs;
        // Combine entries from an earlier file must not mix with the new ones, so the list starts
        // at zero. Slab entries beyond the new count keep their old content, which NumSlabs puts
        // out of use.
        std::fill(std::begin(slabs.Combine), std::end(slabs.Combine), 0);
        const int slabCount = option("num_tds_slabs:", 0);
        const std::string slabPrefix = "extract_slad_tds_for_load_parameters: ";
        if (slabCount >= kMaxSlabs)
            throw ReadFailure{slabPrefix + ZvFormat("num_tds_slabs %d should be less than %d",
                                                    slabCount, kMaxSlabs)};
        if (slabCount >= 1) {
            // All 100 places are tried, whatever the slab count. A number left out stays 0, and
            // the dump ends its list at the first 0.
            for (int n = 1; n <= kMaxSlabs; ++n)
                if (const auto v = file.Integer(ZvFormat("combine_slabs_%d", n)))
                    slabs.Combine[n - 1] = static_cast<uint8_t>(*v);
            for (int n = 1; n <= slabCount; ++n) {
                int values[3];
                const char* names[3] = {"tds_slab_offset_%d", "tds_slab_height_%d",
                                        "tds_slab_type_%d"};
                // The three keys of a slab are required once the count includes it; the error
                // names the exact key, such as tds_slab_height_3.
                for (int k = 0; k < 3; ++k) {
                    const std::string key = ZvFormat(names[k], n);
                    const auto v = file.Integer(key);
                    if (!v)
                        throw ReadFailure{slabPrefix +
                                          ZvFormat("problem reading parameter %s", key.c_str())};
                    values[k] = static_cast<int>(*v);
                }
                // Slabs are numbered from 1 in the file and from 0 in the array. A type other than
                // 1 or 2 is stored as 0 and not refused.
                slabs.Slabs[n - 1] = {values[0], values[1],
                                      values[2] == 1 || values[2] == 2 ? values[2] : 0};
            }
        }
        slabs.NumSlabs = slabCount;

        // Makes one comparison do for both ends of a range: -1 turns into the largest unsigned
        // value and fails "<= 1". For the binning mode 1 is taken off first, so 0 wraps around and
        // fails, 4 becomes 3 and passes, and 5 fails.
        const auto u = [](int v) { return static_cast<unsigned>(v); };
        // All conditions and messages are worked out when the table is built, so no entry may
        // depend on an earlier one having passed. The sweep entries begin with "sweep <= 0", which
        // lets them pass when the sweep is off.
        const std::pair<bool, std::string> checks[] = {
                {frameRate > 0, "Frame rate cannot be 0"},
                {numFrames > 0, "Num frames cannot be 0"},
                {gap >= 0, "Gap_Time_us cannot be negative"},
                {ccr >= 0, "CCR_Type cannot be negative"},
                {u(anti) <= 1, "Anti_Coincidence can either be 0 or 1"},
                {roiX >= 0, "ROI_X cannot be negative"},
                {roiY >= 0, "ROI_Y cannot be negative"},
                {roiW > 0, "ROI_Width cannot be negative or 0"},
                {roiH > 0, "ROI_Height cannot be negative or 0"},
                {u(tdsOn) <= 1, "TDS_Enabled can either be 0 or 1"},
                {step >= -10000 && step <= 10000, "TDS_Step_Size is invalid"},
                {rowOffset >= 0, "TDS_Row_Offset cannot be negative"},
                {frameHeight > 0, "TDS_Frame_Height cannot be negative or 0"},
                {tdsFrames >= 0, "TDS_Num_Frames cannot be negative or 0"},
                {bitDepth == 8 || bitDepth == 16 || bitDepth == 32,
                 "TDS_Bit_Depth can be 8, 16 or 32"},
                {u(he) <= 1, "TDS_HE_Truncation can either be 0 or 1"},
                {u(te) <= 1, "TDS_TE_Truncation can either be 0 or 1"},
                {prescaler >= 0, "TDS_PreScaler cannot be negative "},
                {tc >= 0, "HV_TC cannot be negative "},
                {t1 >= 0, "HV_T1 cannot be negative "},
                {t2 >= 0, "HV_T2 cannot be negative "},
                {idleTc >= 0, "HV_Idle_TC cannot be negative "},
                {idleT1 >= 0, "HV_Idle_T1 cannot be negative "},
                {idleT2 >= 0, "HV_Idle_T2 cannot be negative "},
                {idleRate >= 0, "FrameRate_During_IdleTime cannot be negative "},
                {lowCoarse >= 0, "Threshold_Low_Coarse cannot be negative "},
                {lowFine >= 0, "Threshold_Low_Fine cannot be negative "},
                {highCoarse >= 0, "Threshold_High_Coarse cannot be negative "},
                {highFine >= 0, "Threshold_High_Fine cannot be negative "},
                {kv1 >= 0, "Threshold_KV_1 cannot be negative"},
                {kv2 >= 0, "Threshold_KV_2 cannot be negative"},
                {autoTrigger >= 0, "Auto_Trigger_Threshold cannot be negative"},
                {startDelay >= 0, "Trigger_Start_Delay cannot be negative"},
                {u(energy) <= 1, "ENERGY_Mode can either be 0 or 1"},
                {u(triggerMode) <= 2, "Trigger_Mode should be between 0 and 2"},
                {u(triggerType) <= 2, "Trigger_Type should be between 0 and 2"},
                {u(binningMode) - 1 <= 3, "Binning_Mode should be between 1 and 4"},
                {sweep <= 0 || lowCount >= 1,
                 "With muti threshold option, NumMultiThreholdInKV_Low cannot be 0"},
                {sweep <= 0 || lowCount <= kMaxSweep,
                 ZvFormat("NumMultiThreholdInKV_Low (%d) cannot be greater than %d", lowCount,
                          kMaxSweep)},
                {sweep <= 0 || energy != 1 || lowCount == highCount,
                 "With muti threshold option and Dual energy mode, NumMultiThreholdInKV_Low "
                 "should be the same as NumMultiThreholdInKV_High"},
                // The high list holds 16 entries too.
                {highCount <= kMaxSweep,
                 ZvFormat("NumMultiThreholdInKV_High (%d) cannot be greater than %d", highCount,
                          kMaxSweep)},
                {lineBinning >= 0, "parameter Option_Line_Binning should be provided"},
                {interlaced >= 0, "parameter Option_Frames_Interlaced should be provided"},
        };
        // The first failing entry in table order gives the message.
        for (const auto& [ok, message] : checks)
            if (!ok) throw ReadFailure{message};
        // The last step that can refuse the file, still ahead of the first assignment.
        const auto ip = file.Token("data_address_ip:");
        if (ip && ip->size() > kMaxDataAddress)
            throw ReadFailure{ZvFormat("data_address_ip is longer than %d characters",
                                       static_cast<int>(kMaxDataAddress))};

        // Storing starts here. A missing address becomes an empty string and a missing port 0, so
        // values from an earlier file do not stay behind.
        DataAddressIp = ip ? *ip : std::string();
        DataAddressPort = option("data_address_port:", 0);
        Num_Frames = numFrames;
        Gap_Time_us = gap;
        CCR_Type = static_cast<unsigned char>(ccr & 0xFF);
        Anti_Coincidence = anti;
        ROI_X = u(roiX);
        ROI_Y = u(roiY);
        ROI_Width = u(roiW);
        ROI_Height = u(roiH);
        // The values are matched to the members by position. The order here has to follow the
        // declaration of the structure, or settings of the same type would change places without a
        // compile error.
        Tds = {static_cast<uint8_t>(tdsOn ? 1 : 0),
               step,
               rowOffset,
               frameHeight,
               tdsFrames,
               static_cast<uint8_t>(he ? 1 : 0),
               static_cast<uint8_t>(te ? 1 : 0),
               bitDepth};
        TDS_PreScaler = prescaler;
        HV_TC = u(tc), HV_T1 = u(t1), HV_T2 = u(t2);
        HV_Idle_TC = u(idleTc), HV_Idle_T1 = u(idleT1), HV_Idle_T2 = u(idleT2);
        Threshold_Low_Coarse = static_cast<unsigned char>(lowCoarse);
        Threshold_Low_Fine = static_cast<unsigned char>(lowFine);
        Threshold_High_Coarse = static_cast<unsigned char>(highCoarse);
        Threshold_High_Fine = static_cast<unsigned char>(highFine);
        Threshold_KV_1 = kv1;
        Threshold_KV_2 = kv2;
        Auto_Trigger_Threshold = autoTrigger;
        Trigger_Start_Delay = startDelay;
        Frame_Rate = frameRate;
        Trigger_Mode = triggerMode;
        FrameRate_During_IdleTime = idleRate;
        ENERGY_Mode = energy;
        Trigger_Type = triggerType;
        Binning_Mode = binningMode;
        Data_Mode = dataMode;
        Send_Frame_Descriptor_Option = descriptor != 0;
        Pattern_Selection_Mode = patternMode;
        std::copy(patternType, patternType + 4, Pattern_Selection_Type);
        std::copy(patternValue, patternValue + 4, Pattern_Selection_Value);
        Option_Line_Binning = lineBinning;
        Option_Frames_Interlaced = interlaced;
        // The mode gives a square binning by shifting: mode 1 gives 1, mode 3 gives 4 and mode 4
        // gives 8. A positive Binning_X or Binning_Y from the file then replaces its own direction
        // only.
        Binning_X = Binning_Y = 1 << (binningMode - 1);
        if (binX > 0) Binning_X = binX;
        if (binY > 0) Binning_Y = binY;
        // With the sweep off, a low count above 16 has passed the checks; the limit keeps later
        // loops over the list inside it.
        NumMultiThresholdInKV_Low = std::clamp(lowCount, 0, kMaxSweep);
        NumMultiThresholdInKV_High = std::clamp(highCount, 0, kMaxSweep);
        UseOptionThresholdSweep = sweep > 0;
        NumFrames_PerThreshold = perThreshold;
        // All 16 places are copied, so those beyond the count become 0 instead of keeping older
        // thresholds.
        std::copy(lowList, lowList + kMaxSweep, MultiThresholdInKV_Low);
        std::copy(highList, highList + kMaxSweep, MultiThresholdInKV_High);
        Slabs = slabs;
        // With TDS on, the step size decides: any step other than 0 is real TDS, and step 0 is
        // frame summing.
        if (!tdsOn)
            AcquisitionMode = ZV_ACQMODE_TDS_OFF;
        else
            AcquisitionMode = step != 0 ? ZV_ACQMODE_TDS_ON : ZV_ACQMODE_FRAME_SUMMING;
        ParametersLoaded = true;
        // The path cannot be null here, because a null path has already ended in the error for
        // empty text.
        ParameterFile = path;
        return 1;
    } catch (const ReadFailure& f) {
        LastErrorText = f.text;
        return ZV_RESULT_FAILED;
    }
}

// Looks for detector.cnf in the current working directory. out is changed only on success, and any
// exception counts as no name found.
bool FindParameterFileName(std::string& out) {
    try {
        std::string raw;
        bool tooLarge = false;
        if (!ReadBounded("detector.cnf", kMaxParameterFile, raw, tooLarge)) return false;
        std::string text;
        for (size_t i = 0; i < raw.size(); ++i) {
            // A comment becomes one blank. ParameterText uses a carriage return instead, but here
            // the original line end is kept as well.
            if (raw[i] != '#') {
                text += raw[i];
                continue;
            }
            // The line end stays, so that the name never runs on into the next entry.
            while (i < raw.size() && raw[i] != '\n' && raw[i] != 0) ++i;
            text += ' ';
            if (i < raw.size()) text += raw[i];
        }
        // Takes the first occurrence anywhere in the text, not only at the start of a line.
        const size_t at = text.find("parameter_file");
        if (at == std::string::npos) return false;
        // The name is the rest of its own line, so later entries never become part of it.
        std::string name;
        for (size_t i = at + std::strlen("parameter_file"); i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\n' || c == '\r') break;
            // White space and quotes are left out, and so are colons until the name has begun. The
            // line parameter_file: "setup.txt" gives setup.txt, while a colon inside the name, as
            // after a drive letter, stays.
            if (!std::isspace(static_cast<unsigned char>(c)) && c != '"' &&
                (c != ':' || !name.empty()))
                name += c;
        }
        // An entry without a name is treated like no entry at all.
        if (name.empty()) return false;
        out = name;
        return true;
    } catch (...) { return false; }
}
