// The camera configuration file: its reader, its writer and the pixel geometry it gives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detectors/Fenwyn/Internal.h"

namespace fenwyn {
namespace {

// Brackets, braces and the equals sign count as separators just like blanks, so "fpga_reg[] = {1,
// 2}" splits into the key and the tokens 1 and 2. A text value likewise ends at its first blank.
constexpr const char* kDelimiters = "= {}[],;\t\v\f\r\n";
constexpr size_t kLine = 1024;

// The file's lines as a 1024-byte line buffer reads them: a longer line goes on as the next.
bool ReadLines(const char* path, std::vector<std::string>& lines) {
    FILE* file = std::fopen(path, "r");
    if (!file) return false;
    // fgets keeps the line end in the buffer. It needs no trimming, because "\r" and "\n" are
    // among the delimiters.
    char buffer[kLine];
    while (std::fgets(buffer, sizeof buffer, file)) lines.emplace_back(buffer);
    std::fclose(file);
    return true;
}

// The terminating NUL counts as a delimiter, so a key that ends its line is still recognised; it
// then has no tokens and Tokens returns false.
bool IsDelimiter(char c) { return c == '\0' || std::strchr(kDelimiters, c) != nullptr; }

// The value tokens of a key: the first line without "#" whose name (after leading blanks) is
// the key. A key's text elsewhere in a line (inside another key's name or value) is not it.
bool Tokens(const std::vector<std::string>& lines, const char* key,
            std::vector<std::string>& tokens) {
    const size_t length = std::strlen(key);
    for (const std::string& line : lines) {
        // A "#" anywhere drops the whole line, not just what follows it: "timeout = 100 # ms" is
        // not read as a setting.
        if (line.find('#') != std::string::npos) continue;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, length, key) != 0) continue;
        // The character after the name must be a delimiter, otherwise "num_adc" would match a line
        // that sets "num_adcs". The index is at most the string's length, where c_str() holds the
        // NUL.
        if (!IsDelimiter(line.c_str()[start + length])) continue;
        // The first matching line decides, even when it holds no value; later duplicates are not
        // looked at. When no line matches, tokens keeps the previous key's values, so callers must
        // test the result before using them.
        tokens.clear();
        // strtok writes NULs into the text it splits, so it works on a copy and the stored lines
        // stay intact for the next key.
        std::string rest = line.substr(start + length);
        for (char* t = std::strtok(rest.data(), kDelimiters); t; t = std::strtok(nullptr, kDelimiters))
            tokens.emplace_back(t);
        return !tokens.empty();
    }
    return false;
}

long long Clamp(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }
// Text without leading digits gives 0 and a number too large for long long gives its limit, so the
// clamp that follows always gets a defined value. Base 10 is fixed: "0x10" reads as 0.
long long Integer(const std::string& token) { return std::strtoll(token.c_str(), nullptr, 10); }
double Float(const std::string& token) { return std::strtod(token.c_str(), nullptr); }

// Holds the file's lines once and looks up each key among them, so the keys may stand in any order
// in the file. The methods share tokens, which each lookup overwrites. Each returns false after
// reporting the key, so a chain joined with || stops at the first failure and the message names
// that key.
struct Reader {
    fenwyn_t* f;
    std::vector<std::string> lines;
    std::vector<std::string> tokens;

    // Returns false in every case, so that a caller can report and fail in one return statement.
    bool Missing(const char* key) {
        Say(f, "fenwyn_config() failure\nCheck config file for %s.", key);
        return false;
    }
    // A number outside lo to hi is moved to the nearer limit and accepted: lines_per_frame = 9000
    // becomes 5000. The limits must fit T, because the cast comes after the clamp. A missing key
    // leaves out unchanged.
    template <class T>
    bool Int(const char* key, long long lo, long long hi, T& out) {
        if (!Tokens(lines, key, tokens)) return Missing(key);
        out = T(Clamp(Integer(tokens[0]), lo, hi));
        return true;
    }
    bool Text(const char* key, char* out) {
        if (!Tokens(lines, key, tokens)) return Missing(key);
        // The target must have room for FENWYN_TEXT bytes; a longer token is cut and still
        // terminated.
        std::snprintf(out, FENWYN_TEXT, "%s", tokens[0].c_str());
        return true;
    }
    // A list of `count` entries, allocated afresh; too few tokens fail naming the key.
    template <class T, class Number>
    bool Values(const char* key, size_t count, Number lo, Number hi, T*& out, const char* memoryText,
                Number (*parse)(const std::string&)) {
        // Tokens beyond count are ignored, so a list may be longer than its count says, but not
        // shorter.
        if (!Tokens(lines, key, tokens) || tokens.size() < count) return Missing(key);
        // calloc may return null for zero entries, which would look like a lack of memory, so at
        // least one entry is requested.
        T* list = static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
        if (!list) {
            Say(f, "fenwyn_config() failure\nFailed to allocate memory %s.", memoryText);
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            // Clamping happens in the wide type before narrowing: 300 in a list limited to 0 to
            // 255 is stored as 255, where a direct cast to uint8_t would give 44.
            const Number v = parse(tokens[i]);
            list[i] = T(v < lo ? lo : v > hi ? hi : v);
        }
        // The former list is freed only once the new one is complete, so a failure leaves out as
        // it was. The pointer must be null or come from malloc or calloc.
        std::free(out);
        out = list;
        return true;
    }
    template <class T>
    bool List(const char* key, size_t count, long long lo, long long hi, T*& out, const char* memoryText) {
        return Values(key, count, lo, hi, out, memoryText, Integer);
    }
    template <class T>
    bool Floats(const char* key, size_t count, double lo, double hi, T*& out, const char* memoryText) {
        return Values(key, count, lo, hi, out, memoryText, Float);
    }
    // Reports a value that is present but unusable with the same message as a missing key, so the
    // user is led to the right entry.
    bool Limit(bool holds, const char* key) { return holds || Missing(key); }
};

template <class T>
void Release(T*& p) {
    std::free(p);
    p = nullptr;
}

}  // namespace

namespace {
// Every list of the context, as untyped slots.
template <class Fn>
void ForEachList(fenwyn_t* f, Fn fn) {
    // A list pointer added to fenwyn_t must be added here too. Otherwise LoadConfigFile's copy
    // would share it with the live context, and Values would free memory that the context still
    // uses.
    void** slots[] = {
            reinterpret_cast<void**>(&f->fpga_reg), reinterpret_cast<void**>(&f->fpga_val),
            reinterpret_cast<void**>(&f->sen_bit_loc), reinterpret_cast<void**>(&f->res_sel_array),
            reinterpret_cast<void**>(&f->pixels_per_module_array),
            reinterpret_cast<void**>(&f->res_bit_loc), reinterpret_cast<void**>(&f->dir_bit_loc),
            reinterpret_cast<void**>(&f->adc_per_branch), reinterpret_cast<void**>(&f->adc_r1),
            reinterpret_cast<void**>(&f->adc_r2), reinterpret_cast<void**>(&f->adc_r3),
            reinterpret_cast<void**>(&f->adc_r9), reinterpret_cast<void**>(&f->adc_r0),
            reinterpret_cast<void**>(&f->adc_addr), reinterpret_cast<void**>(&f->adc_bytes_shift),
            reinterpret_cast<void**>(&f->channel_offset),
            reinterpret_cast<void**>(&f->modules_per_channel),
            reinterpret_cast<void**>(&f->module_jump), reinterpret_cast<void**>(&f->mp_a),
            reinterpret_cast<void**>(&f->itpl_p), reinterpret_cast<void**>(&f->itpl_l),
            reinterpret_cast<void**>(&f->itpl_r), reinterpret_cast<void**>(&f->itpl_wl),
            reinterpret_cast<void**>(&f->itpl_wr)};
    for (void** slot : slots) fn(*slot);
}
}  // namespace

// Nulling each pointer makes a second call harmless. The counts are not reset, so code that walks
// a list afterwards has to test its pointer as well.
void FreeLists(fenwyn_t* f) {
    ForEachList(f, [](void*& p) {
        std::free(p);
        p = nullptr;
    });
}

// Puts bit i of index at position locs[i] of word and leaves the other bits alone. With locs {3,
// 5}, index 2 clears bit 3 and sets bit 5, so a zero word becomes 0x20. Positions must be below
// 32; locs is not read when bits is 0.
uint32_t Spread(uint32_t word, unsigned index, const uint8_t* locs, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        const uint32_t bit = 1u << locs[i];
        word = (index >> i) & 1 ? word | bit : word & ~bit;
    }
    return word;
}

// The reverse of Spread when the positions are distinct: with locs {3, 5}, word 0x20 gives 0 for
// bit 3 and 1 for bit 5, which is index 2.
unsigned Gather(uint32_t word, const uint8_t* locs, unsigned bits) {
    unsigned index = 0;
    for (unsigned i = 0; i < bits; ++i) index |= ((word >> locs[i]) & 1u) << i;
    return index;
}

// Reads the selected resolution out of mode_word. A pattern beyond the choices falls back to the
// last one: two bits reading 3 with three choices give index 2. With res_num_sel 0 the subtraction
// can wrap, so the result must pass CheckGeometry, which refuses that case, before it is used as
// an index.
unsigned ResolutionIndex(const fenwyn_t* f) {
    if (f->res_num_bit == 0 || !f->res_bit_loc) return 0;
    const unsigned r = Gather(f->mode_word, f->res_bit_loc, f->res_num_bit);
    return r < f->res_num_sel ? r : f->res_num_sel - 1u;
}

namespace {
// The sizes of one line at a given resolution, kept apart from the context so that CheckGeometry
// can judge a resolution before UpdateGeometry stores it.
struct Layout {
    uint32_t ppm, ppa, writes, bytes;
};
// The index r must be below res_num_sel. Algorithms 2 and 3 take one ADC write per pixel; the
// others derive the count from the read pulse: mantissa 10, exponent 3 and timing_ratio 2 give (10
// << 3) * 2 = 160 writes, or 640 bytes at 4 bytes per write.
Layout LayoutOf(const fenwyn_t* f, unsigned r) {
    Layout l{};
    l.ppm = f->pixels_per_module_array ? f->pixels_per_module_array[r] : 0;
    l.ppa = l.ppm * f->modules_per_array;
    const bool pairs = f->decode_algorithm == 2 || f->decode_algorithm == 3;
    l.writes = pairs ? (l.ppa & 0xFFFF)
                     : (uint32_t(f->rden_pulse_mant) << f->rden_pulse_exp) * f->timing_ratio;
    l.bytes = uint32_t(f->bytes_per_adc_write) * l.writes;
    return l;
}
}  // namespace

// Returns the name of the first key whose values would lead outside the line or the pixel array,
// or null when everything fits. It changes nothing, so it can be asked about a resolution that is
// not the current one. The lists must already be loaded to the lengths their counts give.
const char* CheckGeometry(const fenwyn_t* f, unsigned r) {
    if (f->res_num_sel == 0 || !f->pixels_per_module_array) return "res_num_sel";
    const Layout l = LayoutOf(f, r);
    // pixels_per_array is stored in 16 bits: 219 modules of 300 pixels make 65700, which would be
    // cut to 164.
    if (l.ppa > 0xFFFF) return "pixels_per_module_array";
    // Algorithm numbers above 7 are checked as algorithm 0.
    const uint8_t a = f->decode_algorithm > 7 ? 0 : f->decode_algorithm;
    const bool pairs = a == 2 || a == 3 || a == 6 || a == 7;
    const uint64_t bytes = l.bytes;
    if (pairs) {
        // Each pixel takes two bytes, and the second byte of the last one must lie in the line.
        // With 1024 pixels at 2 bytes per write it is byte 2047 of 2048 and passes; at 1 byte per
        // write it is 1024 of 1024 and is refused. The test for zero pixels keeps l.ppa - 1 from
        // wrapping.
        if (l.ppa && uint64_t(l.ppa - 1) * f->bytes_per_adc_write + 1 >= bytes)
            return "bytes_per_adc_write";
    } else {
        if (f->ln_cnt_offset[0] >= bytes || f->ln_cnt_offset[1] >= bytes) return "ln_cnt_offset";
        const uint64_t stride = uint64_t(f->sample_ratio) * f->bytes_per_adc_write;
        for (unsigned c = 0; c < 3u * f->num_adcs; ++c) {
            const uint64_t samples = uint64_t(f->modules_per_channel[c]) * l.ppm;
            // A channel without modules has no last sample, and samples - 1 would wrap.
            if (!samples) continue;
            // Three channels share an ADC, hence c / 3 for the shift. The sum reaches one write
            // past the start of the channel's last sample: offset 4, 128 samples, stride 6 and 2
            // bytes per write give 4 + 127 * 6 + 2 = 768, so the line must have more than 768
            // bytes. It is done in 64 bits so that large settings cannot wrap below the limit.
            const uint64_t last = uint64_t(f->bytes_offset) + f->channel_offset[c] +
                                  f->adc_bytes_shift[c / 3] + (samples - 1) * stride +
                                  f->bytes_per_adc_write;
            if (last >= bytes) return "channel_order";
        }
    }
    // mp_a is checked for algorithms 4 to 7 alone, while the interpolation lists below are checked
    // for every algorithm.
    if (a >= 4)
        for (unsigned i = 0; i < f->num_mp; ++i)
            if (f->mp_a[i] >= l.ppa) return "mp_a";
    for (unsigned j = 0; j < f->num_itpl; ++j) {
        if (f->itpl_p[j] >= l.ppa) return "itpl_p";
        if (f->itpl_l[j] >= l.ppa) return "itpl_l";
        if (f->itpl_r[j] >= l.ppa) return "itpl_r";
    }
    return nullptr;
}

// Has to run after a load and after each change of the resolution bits in mode_word: ReadInto does
// not set these sizes, so until then they are those of the former settings. The check comes first,
// so a refused geometry leaves every field as it was and returns the key at fault.
const char* UpdateGeometry(fenwyn_t* f) {
    const unsigned r = ResolutionIndex(f);
    if (const char* wrong = CheckGeometry(f, r)) return wrong;
    const Layout l = LayoutOf(f, r);
    f->pixels_per_module = uint16_t(l.ppm);
    f->resolution_value = f->res_sel_array[r];
    f->pixels_per_array = uint16_t(l.ppa);
    // Each module's first pixel, 0, 64, 128 and so on for 64 pixels per module. ReadInto has
    // allocated modules_per_array entries, all zero until this loop.
    for (unsigned m = 0; m < f->modules_per_array; ++m) f->module_jump[m] = m * l.ppm;
    f->adc_writes_per_line = l.writes;
    f->bytes_per_line = l.bytes;
    return nullptr;
}

namespace {
// Fills f key by key and gives up at the first failure, leaving it half filled, so it must be
// given a copy that can be thrown away. Each count is read before the lists it sizes, and a list
// already read is released through FreeLists by the caller.
bool ReadInto(fenwyn_t* f) {
    Reader rd{f, {}, {}};
    if (!ReadLines(f->config_path, rd.lines)) {
        Say(f, "fenwyn_config() failure\nFailed to open configuration file.");
        return false;
    }
    if (!rd.Text("ScannerModel", f->ScannerModel) || !rd.Int("intf_unit", 0, 255, f->intf_unit) ||
        !rd.Text("intf_cfg", f->intf_cfg) || !rd.Text("intf_dll", f->intf_dll) ||
        !rd.Int("lines_per_frame", 1, 5000, f->lines_per_frame) ||
        !rd.Int("timeout", 0, 600000, f->timeout) ||
        !rd.Int("master_clk", 1000, 1000000000, f->master_clk) ||
        !rd.Int("clk_div_mult", 1, 255, f->clk_div_mult) ||
        !rd.Int("sample_ratio", 1, 255, f->sample_ratio) ||
        !rd.Int("timing_ratio", 1, 255, f->timing_ratio) ||
        !rd.Int("set_register_flag", 0, 255, f->set_register_flag) ||
        !rd.Int("register_mode", 0, 255, f->register_mode) ||
        !rd.Int("fpga_addr", 0, 255, f->fpga_addr) ||
        !rd.Int("fpga_num_reg", 0, 255, f->fpga_num_reg))
        return false;
    // Positions 0 to 13 of fpga_val are read below.
    if (!rd.Limit(f->fpga_num_reg >= 14, "fpga_num_reg") ||
        !rd.List("fpga_reg", f->fpga_num_reg, 0, 255, f->fpga_reg, "with fpga_num_reg") ||
        !rd.List("fpga_val", f->fpga_num_reg, 0, 255, f->fpga_val, "with fpga_num_reg"))
        return false;
    const uint8_t* v = f->fpga_val;
    // Registers 3 and 6 each pack two exponents, the high four bits first: 0x25 in register 3
    // gives rst_exp 2 and int_exp 5. The mode word takes register 9 as its high byte, so 0x12 and
    // 0x34 make 0x1234.
    f->rst_mant = v[1], f->int_mant = v[2], f->rst_exp = v[3] >> 4, f->int_exp = v[3] & 0xF;
    f->rden_delay_mant = v[4], f->rden_pulse_mant = v[5];
    f->rden_delay_exp = v[6] >> 4, f->rden_pulse_exp = v[6] & 0xF;
    f->pixclk_div = v[7], f->posenc = v[8], f->mode_word = uint16_t(v[9] << 8 | v[10]);
    f->dir_byte = v[11];
    // A 40 MHz master clock with clk_div_mult 2, sample_ratio 5 and pixclk_div 4 gives 40000000 /
    // 40 = 1000000. Float division keeps the fraction when the divisors do not go in evenly.
    f->pixel_clk = float(f->master_clk) /
                   (float(f->clk_div_mult) * float(f->sample_ratio) * float(f->pixclk_div));

    if (!rd.Int("sen_num_sel", 0, 255, f->sen_num_sel) || !rd.Int("sen_num_bit", 0, 16, f->sen_num_bit))
        return false;
    // The positions are required only when there are bits to place; otherwise the list stays null.
    if (f->sen_num_bit > 0 &&
        !rd.List("sen_bit_loc", f->sen_num_bit, 0, 15, f->sen_bit_loc, "for sen_bit_loc"))
        return false;
    if (!rd.Int("res_num_sel", 0, 255, f->res_num_sel) || !rd.Limit(f->res_num_sel >= 1, "res_num_sel") ||
        !rd.Floats("res_sel_array", f->res_num_sel, 0, 255, f->res_sel_array, "with res_num_sel") ||
        !rd.List("pixels_per_module_array", f->res_num_sel, 1, 65535, f->pixels_per_module_array,
                 "with res_num_sel") ||
        !rd.Int("res_num_bit", 0, 16, f->res_num_bit))
        return false;
    // These are positions in the 16-bit mode word, hence at most 16 of them, each from 0 to 15.
    if (f->res_num_bit > 0 &&
        !rd.List("res_bit_loc", f->res_num_bit, 0, 15, f->res_bit_loc, "for res_bit_loc"))
        return false;
    // The direction keys are required in register_mode 1 alone. In other modes dir_bit_loc stays
    // null, so register_mode has to be looked at before it is used.
    if (f->register_mode == 1 &&
        (!rd.Int("dir_num_sel", 0, 255, f->dir_num_sel) || !rd.Int("dir_num_bit", 0, 8, f->dir_num_bit) ||
         !rd.Limit(f->dir_num_bit >= 1, "dir_num_bit") ||
         !rd.List("dir_bit_loc", f->dir_num_bit, 0, 7, f->dir_bit_loc, "for dir_bit_loc")))
        return false;
    if (!rd.Int("bytes_per_adc_write", 0, 65535, f->bytes_per_adc_write) ||
        !rd.Limit(f->bytes_per_adc_write >= 1, "bytes_per_adc_write"))
        return false;
    // The distance in bytes between successive samples of one channel; CheckGeometry works with
    // the same product.
    f->sample_stride = uint32_t(f->sample_ratio) * f->bytes_per_adc_write;
    if (!rd.Int("num_adc_branch", 0, 255, f->num_adc_branch) ||
        !rd.Limit(f->num_adc_branch >= 1, "num_adc_branch"))
        return false;
    const size_t branches = f->num_adc_branch;
    const char* branchMemory = "with num_adc_branch";
    if (!rd.List("adc_per_branch", branches, 0, 255, f->adc_per_branch, branchMemory) ||
        !rd.List("adc_r1", branches, 0, 255, f->adc_r1, branchMemory) ||
        !rd.List("adc_r2", branches, 0, 255, f->adc_r2, branchMemory) ||
        !rd.List("adc_r3", branches, 0, 255, f->adc_r3, branchMemory) ||
        !rd.List("adc_r9", branches, 0, 255, f->adc_r9, branchMemory) ||
        !rd.List("adc_r0", branches, 0, 255, f->adc_r0, branchMemory))
        return false;
    // Three channels per ADC must fit an 8-bit count.
    if (!rd.Int("num_adcs", 0, 255, f->num_adcs) ||
        !rd.Limit(f->num_adcs >= 1 && f->num_adcs <= 85, "num_adcs"))
        return false;
    // Branches of 2 and 3 ADCs need five addresses; with num_adcs 4 the walk through adc_addr
    // would run past its end.
    unsigned programmed = 0;
    for (size_t b = 0; b < branches; ++b) programmed += f->adc_per_branch[b];
    // The branches' ADCs are taken from adc_addr in order.
    if (!rd.Limit(programmed <= f->num_adcs, "adc_per_branch")) return false;
    const size_t adcs = f->num_adcs, channels = 3 * adcs;
    const char* adcMemory = "with num_adcs";
    uint16_t* order = nullptr;
    if (!rd.List("adc_addr", adcs, 0, 255, f->adc_addr, adcMemory) ||
        !rd.List("adc_bytes_shift", adcs, 0, 65535, f->adc_bytes_shift, adcMemory) ||
        !rd.List("modules_per_channel", channels, 0, 255, f->modules_per_channel, adcMemory) ||
        !rd.List("channel_order", channels, 0, 65535, order, adcMemory))
        return false;
    // The raw order is read into its own pointer and handed over only when complete. From here the
    // context owns it, so a refusal in the loop below needs no free of its own.
    std::free(f->channel_offset);
    f->channel_offset = order;
    unsigned modules = 0;
    for (size_t c = 0; c < channels; ++c) {
        // A 16-bit byte offset: a larger one wrapped onto another channel's bytes.
        const uint64_t offset = uint64_t{order[c]} * f->bytes_per_adc_write * 2u;
        if (!rd.Limit(offset <= 0xFFFF, "channel_order")) return false;
        // The list is converted in place from positions to bytes: position 3 at 2 bytes per write
        // becomes 3 * 2 * 2 = 12. Saving divides by the same unit.
        f->channel_offset[c] = uint16_t(offset);
        modules += f->modules_per_channel[c];
    }
    // At most 255 channels of 255 modules give 65025, which fits 16 bits.
    f->modules_per_array = uint16_t(modules);
    std::free(f->module_jump);
    f->module_jump = static_cast<uint32_t*>(std::calloc(modules ? modules : 1, sizeof(uint32_t)));
    if (!f->module_jump) {
        Say(f, "fenwyn_config() failure\nFailed to allocate memory for module_jump.");
        return false;
    }
    if (!rd.Int("decode_algorithm", 0, 255, f->decode_algorithm) ||
        !rd.Int("bytes_offset", 0, 65535, f->bytes_offset))
        return false;
    // The target is a fixed array of two in the context, so nothing is allocated and List is not
    // used.
    if (!Tokens(rd.lines, "ln_cnt_offset", rd.tokens) || rd.tokens.size() < 2)
        return rd.Missing("ln_cnt_offset");
    for (int i = 0; i < 2; ++i) f->ln_cnt_offset[i] = uint8_t(Clamp(Integer(rd.tokens[i]), 0, 255));

    // These pixels are optional: a file without num_mp means none, not a failure. Once a count is
    // given, though, mp_a must supply that many entries.
    if (Tokens(rd.lines, "num_mp", rd.tokens)) {
        f->num_mp = uint16_t(Clamp(Integer(rd.tokens[0]), 0, 65535));
        if (f->num_mp > 0 && !rd.List("mp_a", f->num_mp, 1, 65535, f->mp_a, "with num_mp")) return false;
    } else {
        f->num_mp = 0;
    }
    if (Tokens(rd.lines, "num_itpl", rd.tokens)) {
        f->num_itpl = uint16_t(Clamp(Integer(rd.tokens[0]), 0, 65535));
    } else {
        f->num_itpl = 0;
    }
    // The five lists run in parallel, entry j of each describing the same pixel, so one that is
    // too short fails the whole load.
    if (f->num_itpl > 0) {
        const size_t n = f->num_itpl;
        const char* m = "with num_itpl";
        if (!rd.List("itpl_p", n, 0, 65535, f->itpl_p, m) || !rd.List("itpl_l", n, 0, 65535, f->itpl_l, m) ||
            !rd.List("itpl_r", n, 0, 65535, f->itpl_r, m) ||
            !rd.Floats("itpl_wl", n, 0, 1, f->itpl_wl, m) || !rd.Floats("itpl_wr", n, 0, 1, f->itpl_wr, m))
            return false;
    }
    return true;
}
}  // namespace

// Read into a copy: a reading that fails leaves the former settings whole, never counts of
// the new file with lists of the old one.
bool LoadConfigFile(fenwyn_t* f) {
    auto* next = static_cast<fenwyn_t*>(std::malloc(sizeof(fenwyn_t)));
    if (!next) {
        Say(f, "fenwyn_config() failure\nFailed to allocate memory for fenwyn_load_config_file().");
        return false;
    }
    std::memcpy(next, f, sizeof(fenwyn_t));
    // The copied pointers still belong to f. Without this, reading a list would free f's own, and
    // a failed load would leave f pointing at released memory.
    ForEachList(next, [](void*& p) { p = nullptr; });
    const bool read = ReadInto(next);
    if (!read) {
        // Reader reports against the copy, so its message has to be carried back before the copy
        // goes.
        std::memcpy(f->message, next->message, FENWYN_TEXT);
        FreeLists(next);
    } else {
        // The old lists go first, while f still points at them; after the copy f owns the new
        // ones. That is why only the struct is freed below, not its lists.
        FreeLists(f);
        std::memcpy(f, next, sizeof(fenwyn_t));
    }
    std::free(next);
    return read;
}

}  // namespace fenwyn

namespace {
// The caller's opening text ends with the brace and the last entry closes it: 4 and 7 come out as
// "4, 7}". With count 0 just the closing brace is written and list is not touched, so it may be
// null.
void Ints(FILE* out, const char* opening, const uint8_t* list, size_t count) {
    std::fputs(opening, out);
    for (size_t i = 0; i < count; ++i) std::fprintf(out, i + 1 < count ? "%d, " : "%d}\n", int(list[i]));
    if (count == 0) std::fputs("}\n", out);
}
void Ints(FILE* out, const char* opening, const uint16_t* list, size_t count) {
    std::fputs(opening, out);
    for (size_t i = 0; i < count; ++i) std::fprintf(out, i + 1 < count ? "%d, " : "%d}\n", int(list[i]));
    if (count == 0) std::fputs("}\n", out);
}
template <class T>
void Floats(FILE* out, const char* opening, const T* list, size_t count) {
    std::fputs(opening, out);
    // %g keeps six significant digits, so a weight of 0.12345678 is saved as 0.123457.
    for (size_t i = 0; i < count; ++i) std::fprintf(out, i + 1 < count ? "%g, " : "%g}\n", double(list[i]));
    if (count == 0) std::fputs("}\n", out);
}
}  // namespace

// Writes the keys in the form Tokens reads back, with headings on "#" lines that it skips. Returns
// 0 on success and 1 for a null argument or a file error. The mode goes straight to fopen; when
// appending to a file that already holds settings, the earlier ones win on reading, since Tokens
// takes the first match.
extern "C" FENWYN_API uint8_t fenwyn_save_config_file_mode(fenwyn_t* f, const char* path,
                                                           const char* mode) {
    if (!f || !path || !mode) return 1;
    FILE* out = std::fopen(path, mode);
    if (!out) return 1;
    std::fputs("#######################\n# Detector Parameters #\n#######################\n\n", out);
    std::fprintf(out, "ScannerModel = %s\n\n\n", f->ScannerModel);
    std::fprintf(out, "#PC interface setting\nintf_unit = %d\nintf_cfg = %s\nintf_dll = %s\n",
                 f->intf_unit, f->intf_cfg, f->intf_dll);
    std::fprintf(out, "lines_per_frame = %d\ntimeout = %ld\n\n", f->lines_per_frame, long(f->timeout));
    std::fprintf(out, "#Timing\nmaster_clk = %ld\nclk_div_mult = %d\nsample_ratio = %d\n"
                      "timing_ratio = %d\n\n",
                 long(f->master_clk), f->clk_div_mult, f->sample_ratio, f->timing_ratio);
    std::fprintf(out, "#Register setting\nset_register_flag = %d\nregister_mode = %d\n\n",
                 f->set_register_flag, f->register_mode);
    std::fprintf(out, "#FPGA setting\nfpga_addr = %d\nfpga_num_reg = %d\n", f->fpga_addr, f->fpga_num_reg);
    // The pointer is tested beside the count because FreeLists nulls the lists and leaves the
    // counts standing.
    const size_t regs = f->fpga_reg ? f->fpga_num_reg : 0;
    Ints(out, "fpga_reg[] = {", f->fpga_reg, regs);
    Ints(out, "fpga_val[] = {", f->fpga_val, f->fpga_val ? regs : 0);
    std::fputs("\n", out);
    std::fprintf(out, "##Sensitivity\nsen_num_sel = %d\nsen_num_bit = %d\n", f->sen_num_sel, f->sen_num_bit);
    if (f->sen_num_bit > 0 && f->sen_bit_loc) Ints(out, "sen_bit_loc[] = {", f->sen_bit_loc, f->sen_num_bit);
    std::fputs("\n", out);
    const size_t sels = f->res_sel_array ? f->res_num_sel : 0;
    std::fprintf(out, "##Resolution\nres_num_sel = %d\n", f->res_num_sel);
    Floats(out, "res_sel_array[] = {", f->res_sel_array, sels);
    Ints(out, "pixels_per_module_array[] = {", f->pixels_per_module_array,
         f->pixels_per_module_array ? f->res_num_sel : 0);
    std::fprintf(out, "res_num_bit = %d\n", f->res_num_bit);
    if (f->res_num_bit > 0 && f->res_bit_loc) Ints(out, "res_bit_loc[] = {", f->res_bit_loc, f->res_num_bit);
    std::fputs("\n", out);
    // The same condition as in ReadInto, which asks for these keys in this mode only.
    if (f->register_mode == 1) {
        std::fprintf(out, "##Direction\ndir_num_sel = %d\ndir_num_bit = %d\n", f->dir_num_sel, f->dir_num_bit);
        Ints(out, "dir_bit_loc[] = {", f->dir_bit_loc, f->dir_bit_loc ? f->dir_num_bit : 0);
        std::fputs("\n", out);
    }
    // One pointer stands for all six branch lists, which ReadInto loads together or not at all.
    const size_t branches = f->adc_per_branch ? f->num_adc_branch : 0;
    std::fprintf(out, "#ADC setting\nbytes_per_adc_write = %d\nnum_adc_branch = %d\n",
                 f->bytes_per_adc_write, f->num_adc_branch);
    Ints(out, "adc_per_branch[] = {", f->adc_per_branch, branches);
    Ints(out, "adc_r1[] = {", f->adc_r1, branches);
    Ints(out, "adc_r2[] = {", f->adc_r2, branches);
    Ints(out, "adc_r3[] = {", f->adc_r3, branches);
    Ints(out, "adc_r0[] = {", f->adc_r0, branches);
    Ints(out, "adc_r9[] = {", f->adc_r9, branches);
    const size_t adcs = f->channel_offset ? f->num_adcs : 0;
    std::fprintf(out, "num_adcs = %d\n", f->num_adcs);
    Ints(out, "adc_addr[] = {", f->adc_addr, adcs);
    Ints(out, "adc_bytes_shift[] = {", f->adc_bytes_shift, adcs);
    Ints(out, "modules_per_channel[] = {", f->modules_per_channel, 3 * adcs);
    std::vector<uint16_t> order(3 * adcs);
    const unsigned unit = f->bytes_per_adc_write * 2u;
    // Turns byte offsets back into the file's positions: 12 / (2 * 2) = 3. Writing the offsets
    // themselves would multiply them again on the next load.
    for (size_t c = 0; c < order.size(); ++c) order[c] = uint16_t(unit ? f->channel_offset[c] / unit : 0);
    Ints(out, "channel_order[] = {", order.data(), order.size());
    std::fputs("\n", out);
    std::fprintf(out, "#Decoding\ndecode_algorithm = %d\nbytes_offset = %d\nln_cnt_offset[] = {%d, %d}\n\n",
                 f->decode_algorithm, f->bytes_offset, f->ln_cnt_offset[0], f->ln_cnt_offset[1]);
    // Left out when there are none, which ReadInto takes as a count of 0.
    if (f->num_mp > 0 && f->mp_a) {
        std::fprintf(out, "num_mp = %d\n", f->num_mp);
        Ints(out, "mp_a[] = {", f->mp_a, f->num_mp);
        std::fputs("\n", out);
    }
    if (f->num_itpl > 0 && f->itpl_p) {
        std::fprintf(out, "num_itpl = %d\n", f->num_itpl);
        Ints(out, "itpl_p[] = {", f->itpl_p, f->num_itpl);
        Ints(out, "itpl_l[] = {", f->itpl_l, f->num_itpl);
        Ints(out, "itpl_r[] = {", f->itpl_r, f->num_itpl);
        Floats(out, "itpl_wl[] = {", f->itpl_wl, f->num_itpl);
        Floats(out, "itpl_wr[] = {", f->itpl_wr, f->num_itpl);
        std::fputs("\n", out);
    }
    std::fprintf(out, "#ostrel configuration file version\nwqb_ver = %s", f->file_version);
    // fclose writes out what is still buffered, so a full disk may show only here; its result
    // therefore decides the return value.
    const bool ok = std::fclose(out) == 0;
    return ok ? 0 : 1;
}

// Mode "w" empties an existing file, so the saved settings replace the former ones.
extern "C" FENWYN_API uint8_t fenwyn_save_config_file(fenwyn_t* f, const char* path) {
    return fenwyn_save_config_file_mode(f, path, "w");
}
