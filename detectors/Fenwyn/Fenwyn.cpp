// The toolkit's exported calls: the context, the binding of the camera interface library, the
// register protocol and settings, and the line acquisition.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detectors/Fenwyn/Internal.h"
#include "detectors/Fenwyn/Q71Interface.h"
#include "platform/module/Module.h"

namespace fenwyn {

void Say(fenwyn_t* f, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(f->message, FENWYN_TEXT, format, args);
    va_end(args);
}

namespace {

// The bound entry points: one set for the process, from the last successful binding.
struct Interface {
    intf_init_fn init = nullptr;
    intf_serial_read_fn serial_read = nullptr;
    intf_serial_write_fn serial_write = nullptr;
    intf_set_frame_size_fn set_frame_size = nullptr;
    intf_flush_frame_fn flush_frame = nullptr;
    intf_daq_start_fn daq_start = nullptr;
    intf_daq_get_frame_fn daq_get_frame = nullptr;
    intf_daq_stop_fn daq_stop = nullptr;
    intf_close_fn close = nullptr;
    intf_get_error_msg_fn get_error_msg = nullptr;
};
Interface g_intf;

bool Bind(fenwyn_t* f) {
    plat::HMODULE module = plat::LoadLibraryFrom(f->intf_path, f->intf_dll);
    if (!module) {
        Say(f, "fenwyn_config() error\nInterface DLL path: %s/%s\nUnable to load the interface dll.",
            f->intf_path, f->intf_dll);
        return false;
    }
    Interface next;
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {
            {"intf_init", reinterpret_cast<void**>(&next.init)},
            {"intf_serial_read", reinterpret_cast<void**>(&next.serial_read)},
            {"intf_serial_write", reinterpret_cast<void**>(&next.serial_write)},
            {"intf_set_frame_size", reinterpret_cast<void**>(&next.set_frame_size)},
            {"intf_flush_frame", reinterpret_cast<void**>(&next.flush_frame)},
            {"intf_daq_start", reinterpret_cast<void**>(&next.daq_start)},
            {"intf_daq_get_frame", reinterpret_cast<void**>(&next.daq_get_frame)},
            {"intf_daq_stop", reinterpret_cast<void**>(&next.daq_stop)},
            {"intf_close", reinterpret_cast<void**>(&next.close)},
            {"intf_get_error_msg", reinterpret_cast<void**>(&next.get_error_msg)},
    };
    for (const Entry& e : entries) {
        *e.slot = plat::GetProcAddress(module, e.name);
        if (!*e.slot) {
            plat::FreeLibrary(module);
            Say(f, "fenwyn_config() error\nFailed to find \"%s\" function.", e.name);
            return false;
        }
    }
    g_intf = next;  // the library stays loaded: other contexts may use its entry points
    return true;
}

void ReleaseFrame(fenwyn_t* f) {
    f->current_line = nullptr;
    std::free(f->RawData);
    f->RawData = nullptr;
}

unsigned HexValue(const char* reply) {
    unsigned value = 0;
    return std::sscanf(reply, "%x", &value) == 1 ? value : ~0u;
}

bool Send(fenwyn_t* f, const char* text) {
    int32_t count = int32_t(std::strlen(text));
    return g_intf.serial_write(f->intf_p, text, &count, f->timeout) == 0;
}

bool Receive(fenwyn_t* f, char* buffer) {
    int32_t count = 10;
    return g_intf.serial_read(f->intf_p, buffer, &count, f->timeout) == 0;
}

float Counts(uint8_t m, uint8_t e) { return float(uint64_t(m) << e); }

float Seconds(const fenwyn_t* f, uint8_t m, uint8_t e) {
    return Counts(m, e) * float(f->timing_ratio) * float(f->pixclk_div) * float(f->clk_div_mult) /
           float(f->master_clk);
}

// Register 13 holds both exponents in 4-bit nibbles; 16 (allowed by the encoder) is sent as 15.
uint8_t Exponents(uint8_t rst, uint8_t intg) {
    return uint8_t((rst > 15 ? 15 : rst) << 4 | (intg > 15 ? 15 : intg));
}

bool SetMode(fenwyn_t* f) {
    return fenwyn_set_single_reg(f, f->fpga_addr, 7, uint8_t(f->mode_word >> 8)) == 0 &&
           fenwyn_set_single_reg(f, f->fpga_addr, 8, uint8_t(f->mode_word)) == 0;
}

// The pixel-map file is named after the camera model; a model with a path part stays a name.
std::string MapFileName(const fenwyn_t* f) {
    std::string model = f->ScannerModel;
    for (char& c : model)
        if (c == '/' || c == '\\') c = '_';
    return model + " Pixels mapping.txt";
}

}  // namespace

bool InitialProgramming(fenwyn_t* f) {
    if (f->set_register_flag & 1) {
        for (unsigned i = 0; i < f->fpga_num_reg; ++i) {
            if (fenwyn_set_single_reg(f, f->fpga_addr, f->fpga_reg[i], f->fpga_val[i]) != 0) {
                Say(f, "fenwyn_config() failure\nFailed to configure FPGA register %d.", f->fpga_reg[i]);
                return false;
            }
        }
    }
    if (f->set_register_flag & 2) {
        unsigned a = 0;
        for (unsigned b = 0; b < f->num_adc_branch; ++b) {
            if (a >= f->num_adcs) break;
            if (fenwyn_set_single_reg(f, f->adc_addr[a], 4, 0) != 0) {
                Say(f, "fenwyn_config() failure\nFailed to reset all registers ADC %d.", f->adc_addr[a]);
                return false;
            }
            for (unsigned k = 0; k < f->adc_per_branch[b] && a < f->num_adcs; ++k, ++a) {
                const struct {
                    uint8_t reg, value;
                    int name;
                } writes[] = {{1, f->adc_r1[b], 1},    {2, f->adc_r2[b], 2},    {3, f->adc_r3[b], 3},
                              {0x20, f->adc_r0[b], 0}, {0x21, f->adc_r0[b], 0}, {0x22, f->adc_r0[b], 0},
                              {0x28, f->adc_r9[b], 9}, {0x29, f->adc_r9[b], 9}, {0x2a, f->adc_r9[b], 9}};
                for (const auto& w : writes) {
                    if (fenwyn_set_single_reg(f, f->adc_addr[a], w.reg, w.value) != 0) {
                        Say(f, "fenwyn_config() failure\nFailed to set ADC %d register %d.", f->adc_addr[a],
                            w.name);
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace fenwyn

using namespace fenwyn;

extern "C" {

FENWYN_API fenwyn_t* fenwyn_init_err(const char* path, int32_t* error) {
    int32_t dummy = 0;
    int32_t& code = error ? *error : dummy;
    if (!path) {
        code = 1;
        return nullptr;
    }
    auto* f = static_cast<fenwyn_t*>(std::calloc(1, sizeof(fenwyn_t)));
    if (!f) {
        code = 2;
        return nullptr;
    }
    FILE* file = std::fopen(path, "r");
    if (!file) {
        std::free(f);
        code = 3;
        return nullptr;
    }
    std::snprintf(f->config_path, FENWYN_TEXT, "%s", path);
    char* line = static_cast<char*>(std::malloc(FENWYN_TEXT));
    if (!line) {
        std::fclose(file);
        std::free(f);
        code = 4;
        return nullptr;
    }
    bool found = false;
    while (std::fgets(line, FENWYN_TEXT, file)) {
        if (std::strchr(line, '#')) continue;
        const char* start = line + std::strspn(line, " \t");
        if (std::strncmp(start, "wqb_ver", 7) != 0 || !std::strchr("= {}[],;\t\v\f\r\n", start[7]) ||
            start[7] == '\0')
            continue;
        char* token = std::strtok(const_cast<char*>(start) + 7, "= {}[],;\t\v\f\r\n");
        if (!token) continue;
        std::snprintf(f->file_version, FENWYN_TEXT, "%s", token);
        found = true;
        break;
    }
    std::free(line);
    std::fclose(file);
    if (!found || std::strcmp(f->file_version, "v2.0") != 0) {
        std::free(f);
        code = found ? 6 : 5;
        return nullptr;
    }
    const char* sdk = std::getenv("Q71_SDK");
    if (fenwyn_set_intf_path(f, sdk) != 0) {
        std::free(f);
        code = 7;
        return nullptr;
    }
    code = 0;
    return f;
}

FENWYN_API fenwyn_t* fenwyn_init(const char* path) { return fenwyn_init_err(path, nullptr); }

FENWYN_API uint8_t fenwyn_set_intf_path(fenwyn_t* f, const char* intf_path) {
    if (!f) return 1;
    if (!intf_path) {
        Say(f, "fenwyn_set_intf_path() failure\nNULL intf_path.");
        return 1;
    }
    std::snprintf(f->intf_path, FENWYN_TEXT, "%s", intf_path);
    Say(f, "fenwyn_set_intf_path() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_config(fenwyn_t* f) {
    if (!f) return 1;
    std::snprintf(f->manufacturer, FENWYN_TEXT, "OSTREL");
    std::snprintf(f->toolkit_version, FENWYN_TEXT, "v3.2");
    // Configured again: acquisition ends and the camera is opened afresh.
    ReleaseFrame(f);
    if (f->intf_p && g_intf.close) g_intf.close(f->intf_p);
    f->intf_p = nullptr;
    if (!LoadConfigFile(f)) return 1;
    if (const char* wrong = UpdateGeometry(f)) {
        Say(f, "fenwyn_config() failure\nCheck config file for %s.", wrong);
        return 1;
    }
    if (!Bind(f)) return 1;
    const std::string cfg = std::string(f->intf_path) + "/" + f->intf_cfg;
    void* handle = g_intf.init(cfg.c_str(), int32_t(f->intf_unit));
    if (!handle) {
        Say(f, "fenwyn_config() failure\nFailed to perform intf_init().");
        return 1;
    }
    f->intf_p = handle;
    if (!InitialProgramming(f)) {
        g_intf.close(f->intf_p);
        f->intf_p = nullptr;
        return 1;
    }
    Say(f, "fenwyn_config() success.");
    return 0;
}

FENWYN_API char* fenwyn_get_info(fenwyn_t* f) {
    char* text = static_cast<char*>(std::malloc(5120));
    if (!text) return nullptr;
    if (!f) std::snprintf(text, 5120, "fenwyn_p struct has not been initialized");
    else
        std::snprintf(text, 5120, "Scanner Manufacturer: %s\nScanner Model: %s\nOSTREL Toolkit: %s",
                      f->manufacturer, f->ScannerModel, f->toolkit_version);
    return text;
}

FENWYN_API char* fenwyn_get_last_error_message(fenwyn_t* f) {
    char* text = static_cast<char*>(std::malloc(FENWYN_TEXT));
    if (!text) return nullptr;
    std::snprintf(text, FENWYN_TEXT, "%s", f ? f->message : "Null fenwyn_p pointer.");
    return text;
}

FENWYN_API uint8_t fenwyn_close(fenwyn_t* f) {
    if (!f) return 1;
    if (f->intf_p) {
        if (g_intf.close(f->intf_p) != 0) {
            Say(f, "fenwyn_close() failure\nFailed to perform intf_close().");
            return 1;
        }
        f->intf_p = nullptr;
    }
    ReleaseFrame(f);
    FreeLists(f);
    std::free(f);
    return 0;
}

// --- registers ------------------------------------------------------------------------

FENWYN_API uint8_t fenwyn_serial_write(fenwyn_t* f, uint8_t module, uint8_t reg, uint8_t value) {
    if (!f) return 1;
    if (!f->intf_p) {
        Say(f, "fenwyn_serial_write() failure\nNull intf_p pointer.");
        return 1;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%x %x %x\r", module, reg, value);
    if (!Send(f, text)) {
        Say(f, "fenwyn_serial_write() failure\nFailed to perform intf_serial_write().");
        return 1;
    }
    Say(f, "fenwyn_serial_write() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_serial_read(fenwyn_t* f, uint8_t module, uint8_t reg, char* reply) {
    if (!f || !reply) return 1;
    if (!f->intf_p) {
        Say(f, "fenwyn_serial_read() failure\nNull intf_p pointer.");
        return 1;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%x %x ?\r", module, reg);
    if (!Send(f, text)) {
        Say(f, "fenwyn_serial_read() failure\nFailed to perform intf_serial_write().");
        return 1;
    }
    if (!Receive(f, reply)) {
        Say(f, "fenwyn_serial_read() failure\nFailed to perform intf_serial_read().");
        return 1;
    }
    Say(f, "fenwyn_serial_read() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_set_single_reg(fenwyn_t* f, uint8_t module, uint8_t reg, uint8_t value) {
    if (!f) return 1;
    if (!f->intf_p) {
        Say(f, "fenwyn_set_single_reg() failure\nNull intf_p pointer.");
        return 1;
    }
    char write[32], request[32], reply[20] = {};
    std::snprintf(write, sizeof write, "%x %x %x\r", module, reg, value);
    std::snprintf(request, sizeof request, "%x %x ?\r", module, reg);
    if (!Send(f, write) || !Send(f, request)) {
        Say(f, "fenwyn_set_single_reg() failure\nFailed to perform intf_serial_write().");
        return 1;
    }
    if (!Receive(f, reply)) {
        Say(f, "fenwyn_set_single_reg() failure\nFailed to perform intf_serial_read().");
        return 1;
    }
    if (f->set_register_flag & 4) {
        FILE* log = std::fopen("Register Setting Log.txt", "a");
        if (!log) {
            Say(f, "fenwyn_set_single_reg() failure\nFailed to open Register Setting Log.");
            return 1;
        }
        std::fprintf(log, "\nstr_w: %s\nstr_r: %s\nstr_v: %s\n\n", write, request, reply);
        std::fclose(log);
    }
    if (HexValue(reply) != value) {
        Say(f, "fenwyn_set_single_reg() failure\nExceed the number of retries.");
        return 1;
    }
    Say(f, "fenwyn_set_single_reg() success.");
    return 0;
}

FENWYN_API void fenwyn_man_exp_ized(uint32_t value, uint8_t* mantissa, uint8_t* exponent) {
    double x = value;
    int e = 0;
    while (x > 255) {
        x /= 2;
        ++e;
    }
    uint8_t m = 255, ex = 16;
    if (e <= 16) m = uint8_t(x + 0.5), ex = uint8_t(e);
    if (mantissa) *mantissa = m;
    if (exponent) *exponent = ex;
}

FENWYN_API uint8_t fenwyn_set_rst_time(fenwyn_t* f, uint8_t m, uint8_t e) {
    if (!f) return 1;
    if (e > 16) e = 16;
    const uint8_t packed = Exponents(e, f->int_exp);
    if (fenwyn_set_single_reg(f, f->fpga_addr, 1, m) != 0 ||
        fenwyn_set_single_reg(f, f->fpga_addr, 13, packed) != 0)
        return 1;
    f->rst_mant = m, f->rst_exp = e;
    f->fpga_val[1] = m, f->fpga_val[3] = packed;
    return 0;
}

FENWYN_API uint8_t fenwyn_set_int_time(fenwyn_t* f, uint8_t m, uint8_t e) {
    if (!f) return 1;
    if (e > 16) e = 16;
    const int64_t slack = int64_t(uint64_t(f->rden_pulse_mant) << f->rden_pulse_exp) +
                          int64_t(uint64_t(f->rden_delay_mant) << f->rden_delay_exp) -
                          int64_t(uint64_t(f->rst_mant) << f->rst_exp) - int64_t(uint64_t(m) << e);
    if (slack > 0) return 1;
    const uint8_t packed = Exponents(f->rst_exp, e);
    if (fenwyn_set_single_reg(f, f->fpga_addr, 2, m) != 0 ||
        fenwyn_set_single_reg(f, f->fpga_addr, 13, packed) != 0)
        return 1;
    f->int_mant = m, f->int_exp = e;
    f->fpga_val[2] = m, f->fpga_val[3] = packed;
    return 0;
}

FENWYN_API float fenwyn_get_rst_time(fenwyn_t* f) { return f ? Seconds(f, f->rst_mant, f->rst_exp) : 0; }
FENWYN_API float fenwyn_get_int_time(fenwyn_t* f) { return f ? Seconds(f, f->int_mant, f->int_exp) : 0; }
FENWYN_API float fenwyn_get_Tint(fenwyn_t* f) { return fenwyn_get_int_time(f); }
FENWYN_API float fenwyn_get_rden_delay(fenwyn_t* f) {
    return f ? Seconds(f, f->rden_delay_mant, f->rden_delay_exp) : 0;
}
FENWYN_API float fenwyn_get_rden_pulse(fenwyn_t* f) {
    return f ? Seconds(f, f->rden_pulse_mant, f->rden_pulse_exp) : 0;
}

FENWYN_API uint8_t fenwyn_set_Tint(fenwyn_t* f, float T) {
    if (!f) return 1;
    const float slack = fenwyn_get_rst_time(f) + T - (fenwyn_get_rden_pulse(f) + fenwyn_get_rden_delay(f));
    if (slack < 0) T = (T - slack) * 1.01f;
    const float n = float(f->master_clk) * T /
                    (float(f->timing_ratio) * float(f->clk_div_mult) * float(f->pixclk_div));
    const double rounded = double(n) + 0.5;
    const uint32_t count = rounded >= 4294967295.0 ? 4294967295u : rounded > 0 ? uint32_t(rounded) : 0;
    uint8_t m = 0, e = 0;
    fenwyn_man_exp_ized(count, &m, &e);
    if (fenwyn_set_int_time(f, m, e) != 0) {
        Say(f, "fenwyn_set_Tint() failure\nFailed to perform fenwyn_set_int_time().");
        return 1;
    }
    Say(f, "fenwyn_set_Tint() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_set_LineRate(fenwyn_t* f, float rate) {
    if (!f) return 1;
    if (rate > 0) return fenwyn_set_Tint(f, 1 / rate - fenwyn_get_rst_time(f));
    if (fenwyn_set_int_time(f, 255, 16) != 0) {
        Say(f, "fenwyn_set_LineRate() failure\nFailed to perform fenwyn_set_int_time().");
        return 1;
    }
    Say(f, "fenwyn_set_LineRate() success.");
    return 0;
}

FENWYN_API float fenwyn_get_LineRate(fenwyn_t* f) {
    if (!f) return 0;
    return float(1.0 / (double(fenwyn_get_rst_time(f)) + double(fenwyn_get_int_time(f))));
}

FENWYN_API uint8_t fenwyn_set_pixel_clk(fenwyn_t* f, float hertz) {
    if (!f) return 1;
    const float d = float(f->master_clk) / (float(f->sample_ratio) * hertz * float(f->clk_div_mult));
    // A clock of 0 or below has no divider.
    uint8_t divider = std::isfinite(d) && d >= 0 && d < 4294967296.0f ? uint8_t(uint64_t(d)) : 0;
    if (!(hertz > 0)) {
        Say(f, "fenwyn_set_pixel_clk() failure\nFailed to perform fenwyn_set_pixel_clk().");
        return 1;
    }
    if (divider == 0) divider = 1;
    if (fenwyn_set_single_reg(f, f->fpga_addr, 9, divider) != 0) {
        Say(f, "fenwyn_set_pixel_clk() failure\nFailed to perform fenwyn_set_pixel_clk().");
        return 1;
    }
    f->pixclk_div = divider;
    f->fpga_val[7] = divider;
    f->pixel_clk = float(f->master_clk) /
                   (float(f->sample_ratio) * float(f->clk_div_mult) * float(f->pixclk_div));
    Say(f, "fenwyn_set_pixel_clk() success.");
    return 0;
}

FENWYN_API float fenwyn_get_pixel_clk(fenwyn_t* f) { return f ? f->pixel_clk : 0; }

FENWYN_API uint8_t fenwyn_set_sensitivity(fenwyn_t* f, uint8_t i) {
    if (!f) return 1;
    if (f->sen_num_bit == 0) return 0;
    if (i >= f->sen_num_sel) {
        Say(f, "fenwyn_set_sensitivity() failure\nValue cannot be greater or equal to number of selection.");
        return 1;
    }
    f->mode_word = uint16_t(Spread(f->mode_word, i, f->sen_bit_loc, f->sen_num_bit));
    if (f->fpga_val) f->fpga_val[9] = uint8_t(f->mode_word >> 8), f->fpga_val[10] = uint8_t(f->mode_word);
    if (!SetMode(f)) {
        Say(f, "fenwyn_set_sensitivity() failure\nFailed to perform fenwyn_set_mode().");
        return 1;
    }
    Say(f, "fenwyn_set_sensitivity() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_set_resolution(fenwyn_t* f, uint8_t i) {
    if (!f) return 1;
    if (f->res_num_bit == 0) return 0;
    if (i >= f->res_num_sel) {
        Say(f, "fenwyn_set_resolution() failure\nValue cannot be greater or equal to number of selection.");
        return 1;
    }
    // The frame buffer is sized for the running resolution.
    if (f->RawData) {
        Say(f, "fenwyn_set_resolution() failure\nAcquisition is running: call fenwyn_stop() first.");
        return 1;
    }
    const uint16_t word = uint16_t(Spread(f->mode_word, i, f->res_bit_loc, f->res_num_bit));
    const unsigned gathered = Gather(word, f->res_bit_loc, f->res_num_bit);
    const unsigned r = gathered < f->res_num_sel ? gathered : f->res_num_sel - 1u;
    if (const char* wrong = CheckGeometry(f, r)) {
        Say(f, "fenwyn_set_resolution() failure\nCheck config file for %s.", wrong);
        return 1;
    }
    f->mode_word = word;
    if (f->fpga_val) f->fpga_val[9] = uint8_t(word >> 8), f->fpga_val[10] = uint8_t(word);
    if (!SetMode(f)) {
        Say(f, "fenwyn_set_resolution() failure\nFailed to perform fenwyn_set_mode().");
        return 1;
    }
    UpdateGeometry(f);
    Say(f, "fenwyn_set_resolution() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_set_direction(fenwyn_t* f, uint8_t i) {
    if (!f) return 1;
    if (i >= f->dir_num_sel) {
        Say(f, "fenwyn_set_direction() failure\nValue cannot be greater or equal to number of selection.");
        return 1;
    }
    f->dir_byte = uint8_t(Spread(f->dir_byte, i, f->dir_bit_loc, f->dir_num_bit));
    if (f->fpga_val) f->fpga_val[11] = f->dir_byte;
    if (fenwyn_set_single_reg(f, f->fpga_addr, 5, f->dir_byte) != 0) {
        Say(f, "fenwyn_set_direction() failure\nFailed to perform fenwyn_set_single_reg().");
        return 1;
    }
    Say(f, "fenwyn_set_direction() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_get_sensitivity(fenwyn_t* f) {
    if (!f || f->sen_num_bit == 0 || !f->sen_bit_loc) return 0;
    const unsigned i = Gather(f->mode_word, f->sen_bit_loc, f->sen_num_bit);
    return uint8_t(i < f->sen_num_sel ? i : f->sen_num_sel - 1u);
}

FENWYN_API uint8_t fenwyn_get_resolution(fenwyn_t* f) { return f ? uint8_t(ResolutionIndex(f)) : 0; }

FENWYN_API uint8_t fenwyn_get_direction(fenwyn_t* f) {
    if (!f) return 0;
    const unsigned i = f->dir_bit_loc ? Gather(f->dir_byte, f->dir_bit_loc, f->dir_num_bit) : 0;
    return uint8_t(i < f->dir_num_sel ? i : f->dir_num_sel - 1u);
}

FENWYN_API float fenwyn_get_resolution_value(fenwyn_t* f) { return f ? f->resolution_value : 0; }

FENWYN_API uint8_t fenwyn_set_posenc(fenwyn_t* f, uint8_t v) {
    if (!f) return 1;
    if (fenwyn_set_single_reg(f, f->fpga_addr, 3, v) != 0) {
        Say(f, "fenwyn_set_posenc() failure\nFailed to perform fenwyn_set_single_reg().");
        return 1;
    }
    f->posenc = v;
    f->fpga_val[8] = v;
    Say(f, "fenwyn_set_posenc() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_get_posenc(fenwyn_t* f) { return f ? f->posenc : 0; }
FENWYN_API uint8_t fenwyn_get_adc_r1(fenwyn_t* f) { return f && f->adc_r1 ? f->adc_r1[0] : 0; }
FENWYN_API uint8_t fenwyn_get_adc_r2(fenwyn_t* f) { return f && f->adc_r2 ? f->adc_r2[0] : 0; }
FENWYN_API uint8_t fenwyn_get_adc_r3(fenwyn_t* f) { return f && f->adc_r3 ? f->adc_r3[0] : 0; }
FENWYN_API uint8_t fenwyn_get_adc_offset(fenwyn_t* f) { return f && f->adc_r0 ? f->adc_r0[0] : 0; }
FENWYN_API uint8_t fenwyn_get_adc_gain(fenwyn_t* f) { return f && f->adc_r9 ? f->adc_r9[0] : 0; }

FENWYN_API uint8_t fenwyn_reset_system(fenwyn_t* f) {
    if (!f) return 1;
    char reply[20] = {};
    if (fenwyn_serial_read(f, f->fpga_addr, 14, reply) != 0) return 1;
    return fenwyn_serial_write(f, f->fpga_addr, 14, uint8_t(HexValue(reply) + 1));
}

// --- acquisition ----------------------------------------------------------------------

FENWYN_API uint8_t fenwyn_start(fenwyn_t* f) {
    if (!f) return 1;
    ReleaseFrame(f);
    const size_t size = size_t(f->lines_per_frame) * f->bytes_per_line;
    f->RawData = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!f->RawData) {
        Say(f, "fenwyn_start() failure\nFailed to allocate memory for RawData.");
        return 1;
    }
    if (!f->intf_p) {
        ReleaseFrame(f);
        Say(f, "fenwyn_start() failure\nNull intf_p pointer.");
        return 1;
    }
    if (g_intf.daq_start(f->intf_p) != 0) {
        ReleaseFrame(f);
        Say(f, "fenwyn_start() failure\nFailed to perform intf_daq_start().");
        return 1;
    }
    if (fenwyn_flush_buffer(f) != 0) {
        Say(f, "fenwyn_start() failure\nFailed to perform fenwyn_flush_buffer().");
        return 1;
    }
    Say(f, "fenwyn_start() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_flush_buffer(fenwyn_t* f) {
    if (!f) return 1;
    if (f->intf_p && g_intf.flush_frame(f->intf_p) != 0) {
        Say(f, "fenwyn_flush_buffer() failure\nFailed to perform intf_flush_frame().");
        return 1;
    }
    f->line_index = 0;
    Say(f, "fenwyn_flush_buffer() success.");
    return 0;
}

namespace {

void DecodeModules(fenwyn_t* f, const uint8_t* line, uint16_t* pixels, FILE* map) {
    const uint32_t stride = f->sample_stride, msb = f->bytes_per_adc_write;
    const unsigned ppm = f->pixels_per_module;
    unsigned c = 0, m = 0;
    for (unsigned a = 0; a < f->num_adcs; ++a) {
        for (unsigned ch = 0; ch < 3; ++ch, ++c) {
            const uint32_t start = f->bytes_offset + f->channel_offset[c] + f->adc_bytes_shift[a];
            const uint8_t* sample = line + start;
            uint32_t within = 0;
            for (unsigned mod = 0; mod < f->modules_per_channel[c]; ++mod, ++m) {
                uint16_t* out = pixels + f->module_jump[m];
                for (unsigned k = 0; k < ppm; ++k, sample += stride) {
                    out[k] = uint16_t(sample[0] << 8 | sample[msb]);
                    if (map) {
                        std::fprintf(map, "%ld\tstart_location + %d + %d + %ld\tMSB + %d\n",
                                     long(f->module_jump[m] + k), f->channel_offset[c],
                                     f->adc_bytes_shift[a], long(within), int(msb));
                        within += stride;
                    }
                }
            }
        }
    }
}

void DecodePairs(const fenwyn_t* f, const uint8_t* line, uint16_t* pixels, bool lowFirst) {
    const uint32_t step = f->bytes_per_adc_write;
    const uint8_t* p = line;
    for (unsigned i = 0; i < f->pixels_per_array; ++i, p += step)
        pixels[i] = lowFirst ? uint16_t(p[1] << 8 | p[0]) : uint16_t(p[0] << 8 | p[1]);
}

void FrontShift(const fenwyn_t* f, uint16_t* pixels) {
    for (unsigned j = 0; j < f->num_mp; ++j) {
        const unsigned a = f->mp_a[j];
        std::memmove(pixels + 1, pixels, a * sizeof(uint16_t));
        pixels[0] = pixels[1];
    }
}

void InsertShift(const fenwyn_t* f, uint16_t* pixels) {
    const unsigned n = f->pixels_per_array;
    for (unsigned j = 0; j < f->num_mp; ++j) {
        const unsigned a = f->mp_a[j];
        if (a + 1 < n) std::memmove(pixels + a + 1, pixels + a, (n - 1 - a) * sizeof(uint16_t));
    }
}

}  // namespace

FENWYN_API uint8_t fenwyn_get_line_timestamp(fenwyn_t* f, uint16_t* pixels, uint16_t* stamp) {
    if (!f) return 1;
    if (!pixels) {
        ReleaseFrame(f);
        Say(f, "fenwyn_get_line() failure\nNull PixelsData pointer.");
        return 1;
    }
    if (!f->intf_p) {
        ReleaseFrame(f);
        Say(f, "fenwyn_get_line() failure\nNull intf_p pointer.");
        return 1;
    }
    if (!f->RawData) {
        Say(f, "fenwyn_get_line() failure\nNo frame buffer: call fenwyn_start() first.");
        return 1;
    }
    if (f->line_index == 0) {
        const uint32_t size = uint32_t(f->lines_per_frame) * f->bytes_per_line;
        if (g_intf.daq_get_frame(f->intf_p, f->RawData, size) != 0) {
            const char* why = g_intf.get_error_msg(f->intf_p);
            ReleaseFrame(f);
            Say(f, "fenwyn_get_line() failure\nFailed to perform intf_daq_get_frame()\n%s.", why ? why : "");
            return 1;
        }
    }
    const uint8_t* line = f->RawData + size_t(f->line_index) * f->bytes_per_line;
    f->current_line = const_cast<uint8_t*>(line);
    const uint8_t a = f->decode_algorithm > 7 ? 0 : f->decode_algorithm;
    const bool pairs = a == 2 || a == 3 || a == 6 || a == 7;
    if (pairs) {
        DecodePairs(f, line, pixels, a != 3);
        if (stamp) *stamp = uint16_t(*stamp + 1);
    } else {
        FILE* map = nullptr;
        if (a == 1) {
            map = std::fopen(MapFileName(f).c_str(), "w");
            if (map)
                std::fprintf(map, "Each acquired LINE has %ld bytes\n\nstart_location = LINE[%d]\n\n"
                                  "Pixel = MSB<<8 + LSB\n\n\nPixel\tMSB\tLSB\n",
                             long(f->bytes_per_line), f->bytes_offset);
        }
        DecodeModules(f, line, pixels, map);
        if (map) std::fclose(map);
        if (stamp) *stamp = uint16_t(line[f->ln_cnt_offset[1]] << 8 | line[f->ln_cnt_offset[0]]);
    }
    if (a == 4 || a == 6) FrontShift(f, pixels);
    if (a == 5 || a == 7) InsertShift(f, pixels);
    for (unsigned j = 0; j < f->num_itpl; ++j) {
        const double v = f->itpl_wl[j] * pixels[f->itpl_l[j]] + f->itpl_wr[j] * pixels[f->itpl_r[j]];
        pixels[f->itpl_p[j]] = uint16_t(int64_t(v));
    }
    if (f->line_index + 1u < f->lines_per_frame) ++f->line_index;
    else f->line_index = 0;
    return 0;
}

FENWYN_API uint8_t fenwyn_get_line(fenwyn_t* f, uint16_t* pixels) {
    uint16_t stamp = 0;
    return fenwyn_get_line_timestamp(f, pixels, &stamp);
}

FENWYN_API uint8_t fenwyn_stop(fenwyn_t* f) {
    if (!f) return 1;
    ReleaseFrame(f);
    if (f->intf_p && g_intf.daq_stop(f->intf_p) != 0) {
        Say(f, "fenwyn_stop() failure\nFailed to perform intf_daq_stop().");
        return 1;
    }
    Say(f, "fenwyn_stop() success.");
    return 0;
}

FENWYN_API uint8_t fenwyn_read_byte_raw(fenwyn_t* f, uint32_t position) {
    if (!f || !f->current_line || !f->RawData || position >= f->bytes_per_line) return 0;
    return f->current_line[position];
}

FENWYN_API uint8_t fenwyn_set_bytes_offset(fenwyn_t* f, uint16_t offset) {
    if (!f) return 1;
    const uint16_t old = f->bytes_offset;
    f->bytes_offset = offset;
    // An offset that moves a channel past the line's end is refused.
    if (f->res_num_sel && f->pixels_per_module_array && CheckGeometry(f, ResolutionIndex(f))) {
        f->bytes_offset = old;
        return 1;
    }
    return 0;
}

FENWYN_API uint16_t fenwyn_get_pixels_per_array(fenwyn_t* f) { return f ? f->pixels_per_array : 0; }
FENWYN_API uint16_t fenwyn_get_pixels_per_module(fenwyn_t* f) { return f ? f->pixels_per_module : 0; }
FENWYN_API uint16_t fenwyn_get_modules_per_array(fenwyn_t* f) { return f ? f->modules_per_array : 0; }

}  // extern "C"
