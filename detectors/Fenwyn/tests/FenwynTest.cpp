/*
 * Drives the toolkit from configuration file to decoded pixels against a simulated interface
 * library. The fixture puts that library and a camera file in a scratch folder, and loads the
 * library itself to reach the simulator's controls: forced failures, canned replies, sent
 * messages, frame counts and the byte pattern of a line. The toolkit loads the same file, so both
 * work on one simulator state. Tests alter single lines of a base camera text, configure a context
 * with it and compare messages, settings or pixels with values worked out from that text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/Fenwyn/Fenwyn.h"
#include "platform/module/Module.h"

namespace {

namespace fs = std::filesystem;

// A camera with module decoding: one ADC whose channels 0 and 1 carry one module of 4 pixels
// each (2 at resolution 1), samples every 4 bytes from byte 4, the line counter in bytes 0
// and 1, 40 bytes a line (read-enable pulse 20 counts).
const char* kModuleCamera = R"(ScannerModel = Q71-TEST
intf_unit = 0
intf_cfg = q71intf.cfg
intf_dll = q71intf.dll
lines_per_frame = 4
timeout = 1000
master_clk = 40000000
clk_div_mult = 2
sample_ratio = 2
timing_ratio = 1
set_register_flag = 3
register_mode = 1
fpga_addr = 1
fpga_num_reg = 14
fpga_reg[] = {0, 1, 2, 13, 4, 5, 6, 9, 3, 7, 8, 5, 10, 11}
fpga_val[] = {0, 20, 200, 3, 10, 20, 0, 4, 0, 0, 0, 0, 0, 0}
sen_num_sel = 2
sen_num_bit = 1
sen_bit_loc[] = {0}
res_num_sel = 2
res_sel_array[] = {0.4, 0.8}
pixels_per_module_array[] = {4, 2}
res_num_bit = 1
res_bit_loc[] = {1}
dir_num_sel = 2
dir_num_bit = 1
dir_bit_loc[] = {0}
bytes_per_adc_write = 2
num_adc_branch = 1
adc_per_branch[] = {1}
adc_r1[] = {88}
adc_r2[] = {192}
adc_r3[] = {0}
adc_r0[] = {16}
adc_r9[] = {32}
num_adcs = 1
adc_addr[] = {3}
adc_bytes_shift[] = {0}
modules_per_channel[] = {1, 1, 0}
channel_order[] = {0, 4, 0}
decode_algorithm = 0
bytes_offset = 4
ln_cnt_offset[] = {0, 1}
wqb_ver = v2.0
)";

// The camera text with lines replaced ("key" → whole new line, "" drops it) or added.
std::string Camera(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
    // Walks the base text line by line, keeping the order of the lines, because the reader takes
    // the first line of a repeated key.
    std::istringstream in(kModuleCamera);
    std::string line, out;
    while (std::getline(in, line)) {
        bool replaced = false;
        for (const auto& [key, with] : changes) {
            // The key must start the line and be followed by a space or a bracket, so "adc_r1"
            // matches "adc_r1[] =" and a longer key that merely begins alike is left alone. A key
            // without a line in the base text changes nothing.
            if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "[", 0) == 0) {
                if (!with.empty()) out += with + "\n";
                replaced = true;
                break;
            }
        }
        if (!replaced) out += line + "\n";
    }
    // Entries with an empty key are appended in their order; one entry may hold several lines, as
    // the interpolation lists do.
    for (const auto& [key, with] : changes)
        if (key.empty()) out += with + "\n";
    return out;
}

// Nothing checks the type given here against the library's function, so each signature must be
// kept in step with the simulator by hand.
template <class Fn>
Fn Sim(plat::HMODULE lib, const char* name) {
    return reinterpret_cast<Fn>(plat::GetProcAddress(lib, name));
}

// Holds one context and one handle on the simulator per test. The controls below are pointers into
// the library, valid as long as the fixture keeps that handle.
class FenwynTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Links rather than copies: the toolkit finds the libraries in the scratch folder under
        // the names it derives, q71intf.dll being libq71intf.so.
        for (const char* name : {"libq71intf.so", "libq71intf_nostop.so"})
            fs::create_symlink(fs::path(Q71SIM_FOLDER) / name, folder / name);
        // Must agree with the base camera: 40 bytes a line, and the line counter in the bytes that
        // ln_cnt_offset names.
        std::ofstream(folder / "q71intf.cfg") << "bytes_per_line 40\ncounter 0 1\n";
        // Set before a context is made, as fenwyn_init_err refuses with code 7 without it.
        setenv("Q71_SDK", folder.Path().c_str(), 1);
        old_ = fs::current_path();
        fs::current_path(folder.Path());  // the toolkit's log and map files go here
        // Holding a handle of its own keeps the library loaded when a test closes its context, so
        // the control pointers and the list of sent messages stay usable.
        lib = plat::LoadLibraryFrom(folder.Path().string(), "q71intf.dll");
        ASSERT_NE(lib, nullptr);
        setReply = Sim<void (*)(const char*)>(lib, "q71sim_set_reply");
        fail = Sim<void (*)(const char*)>(lib, "q71sim_fail");
        sentCount = Sim<int (*)()>(lib, "q71sim_sent_count");
        sent = Sim<const char* (*)(int)>(lib, "q71sim_sent");
        frames = Sim<int (*)()>(lib, "q71sim_frames");
        pattern = Sim<uint8_t (*)(uint32_t, uint32_t)>(lib, "q71sim_pattern");
        // The simulator's state can outlive a test run in the same process, so a failure or reply
        // set earlier is cleared here.
        fail(nullptr);
        setReply(nullptr);
    }
    // The context goes first, while the library is still held, and the working directory is
    // restored before the folder member is destroyed.
    void TearDown() override {
        if (f) fenwyn_close(f);
        fs::current_path(old_);
        plat::FreeLibrary(lib);
    }
    // Writes over a file of the same name. The stream is a temporary, closed at the end of its
    // statement, so the text is complete on disk when the path is returned.
    std::string Write(const std::string& text, const std::string& name = "camera.txt") {
        std::ofstream(folder / name) << text;
        return (folder / name).string();
    }
    // A configured context, or the configuration's message.
    std::string Configure(const std::string& text) {
        // Closes the former context first, so a test can configure several cameras in turn. After
        // a failed configuration f stays open for inspection; after a refused creation it is null
        // and the code comes back as "init N".
        if (f) fenwyn_close(f);
        int32_t error = -1;
        f = fenwyn_init_err(Write(text).c_str(), &error);
        if (!f) return "init " + std::to_string(error);
        fenwyn_config(f);
        return f->message;
    }
    std::vector<std::string> Sent(int from) {
        // Copies the messages into strings, so the result does not depend on the simulator's own
        // storage.
        std::vector<std::string> all;
        for (int i = from; i < sentCount(); ++i) all.push_back(sent(i));
        return all;
    }
    // The pixels module decoding gives for the n-th line of the pattern (4 pixels a module).
    std::vector<uint16_t> ModulePixels(uint32_t n) {
        // The channels start at bytes 4 and 20: bytes_offset 4, then 16 more for channel order 4
        // (4 x 2 bytes x 2). A pixel takes its high byte at its start and its low byte two further
        // on, so pixel 5 comes from bytes 24 and 26.
        std::vector<uint16_t> p;
        for (uint32_t start : {4u, 20u})
            for (uint32_t k = 0; k < 4; ++k)
                p.push_back(uint16_t(pattern(n, start + 4 * k) << 8 | pattern(n, start + 4 * k + 2)));
        return p;
    }

    // Declared first and so destroyed last, after the other members.
    testsupport::ScratchFolder folder{"fenwyn"};
    fs::path old_;
    plat::HMODULE lib = nullptr;
    fenwyn_t* f = nullptr;
    void (*setReply)(const char*) = nullptr;
    void (*fail)(const char*) = nullptr;
    int (*sentCount)() = nullptr;
    const char* (*sent)(int) = nullptr;
    int (*frames)() = nullptr;
    uint8_t (*pattern)(uint32_t, uint32_t) = nullptr;
};

// Covers codes 1, 3, 5, 6 and 7, then shows that the very file refused for want of Q71_SDK is
// accepted once the variable is back.
TEST_F(FenwynTest, InitGivesTheCodeOfEachFailureAndNoContext) {
    const std::string good = Write(Camera());
    const std::string v21 = Write(Camera({{"wqb_ver", "wqb_ver = v2.1"}}), "v21.txt");
    const std::string none = Write(Camera({{"wqb_ver", ""}}), "none.txt");
    const struct {
        const char* path;
        int code;
    } cases[] = {{nullptr, 1}, {"/nonexistent/camera.txt", 3}, {none.c_str(), 5},
                 {v21.c_str(), 6}};
    for (const auto& c : cases) {
        // Starts from a value that is no code, so a call that leaves the error unwritten is
        // noticed.
        int32_t error = 99;
        EXPECT_EQ(fenwyn_init_err(c.path, &error), nullptr);
        EXPECT_EQ(error, c.code) << (c.path ? c.path : "null");
    }
    unsetenv("Q71_SDK");
    int32_t error = 0;
    EXPECT_EQ(fenwyn_init_err(good.c_str(), &error), nullptr);
    EXPECT_EQ(error, 7);
    setenv("Q71_SDK", folder.Path().c_str(), 1);
    f = fenwyn_init_err(good.c_str(), &error);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(f->file_version, "v2.0");
    EXPECT_STREQ(f->intf_path, folder.Path().c_str());
    // Even without a context the caller receives a text of its own to free.
    char* text = fenwyn_get_last_error_message(nullptr);
    EXPECT_STREQ(text, "Null fenwyn_p pointer.");
    std::free(text);
}

// Each case spoils one rule of the base camera and expects the message to name the key at fault,
// whether the reader or the geometry check finds it.
TEST_F(FenwynTest, TheReaderNamesTheKeyThatFailsAndRefusesLayoutsBeyondTheModel) {
    const struct {
        std::vector<std::pair<std::string, std::string>> changes;
        const char* key;
    } cases[] = {
            {{{"timeout", "timeout = 1000 # ms"}}, "timeout"},  // a comment line, whole
            {{{"fpga_val", "fpga_val[] = {0, 20}"}}, "fpga_val"},
            {{{"fpga_num_reg", "fpga_num_reg = 12"}}, "fpga_num_reg"},
            {{{"num_adcs", "num_adcs = 86"}}, "num_adcs"},
            {{{"bytes_per_adc_write", "bytes_per_adc_write = 0"}}, "bytes_per_adc_write"},
            {{{"adc_per_branch", "adc_per_branch[] = {2}"}}, "adc_per_branch"},
            {{{"bytes_offset", "bytes_offset = 10"}}, "channel_order"},  // past the line's end
            // 16384 × 2 bytes × 2 is 65536: the offset wrapped to the first channel's.
            {{{"channel_order", "channel_order[] = {0, 16384, 0}"}}, "channel_order"},
            {{{"ln_cnt_offset", "ln_cnt_offset[] = {0, 40}"}}, "ln_cnt_offset"},
            {{{"", "num_itpl = 1"}, {"", "itpl_p[] = {8}"}, {"", "itpl_l[] = {0}"},
              {"", "itpl_r[] = {1}"}, {"", "itpl_wl[] = {0.5}"}, {"", "itpl_wr[] = {0.5}"}},
             "itpl_p"},
            {{{"", "num_mp = 1"}, {"", "mp_a[] = {8}"}, {"decode_algorithm", "decode_algorithm = 4"}},
             "mp_a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Configure(Camera(c.changes)),
                  std::string("fenwyn_config() failure\nCheck config file for ") + c.key + ".")
                << c.key;
    // The last case failed before an interface was opened, so a register write has to refuse by
    // itself.
    EXPECT_EQ(f->intf_p, nullptr);
    EXPECT_EQ(fenwyn_serial_write(f, 1, 1, 1), 1);
    EXPECT_STREQ(f->message, "fenwyn_serial_write() failure\nNull intf_p pointer.");
    // A reading that fails half-way keeps the former settings whole: no count of the new
    // file beside a list of the old one, so saving reads no list past its end.
    ASSERT_EQ(Configure(Camera()), "fenwyn_config() success.");
    // Replaces the file under a live context, which reads it again. Two ADCs now stand beside an
    // adc_addr list of one entry, so the reading fails after the new count has been met.
    std::ofstream(folder / "camera.txt") << Camera({{"num_adcs", "num_adcs = 2"}});
    EXPECT_EQ(fenwyn_config(f), 1);
    EXPECT_STREQ(f->message, "fenwyn_config() failure\nCheck config file for adc_addr.");
    EXPECT_EQ(f->num_adcs, 1);
    EXPECT_EQ(fenwyn_save_config_file(f, (folder / "kept.txt").c_str()), 0);
}

// Out-of-range values are moved to the nearest limit instead of being refused: lines_per_frame 0
// becomes 1 and 9000 becomes 5000.
TEST_F(FenwynTest, ValuesAreClampedAndAKeyIsOnlyTheNameThatBeginsItsLine) {
    // The shadowing line comes first; its text holds "lines_per_frame" too.
    const std::string text = "max_lines_per_frame = 9\n" +
                             Camera({{"lines_per_frame", "lines_per_frame = 0"},
                                     {"master_clk", "master_clk = 500"},
                                     {"timing_ratio", "timing_ratio = -3"},
                                     {"intf_cfg", "intf_cfg = q71intf.cfg"},
                                     {"", "lines_per_frame = 7"}});  // a second one: the first counts
    // Expecting 1 below also rules out the other two candidates: 9 from the shadowing line and 7
    // from the appended one.
    ASSERT_EQ(Configure(text), "fenwyn_config() success.");
    EXPECT_EQ(f->lines_per_frame, 1);
    EXPECT_EQ(f->master_clk, 1000u);
    EXPECT_EQ(f->timing_ratio, 1);
    ASSERT_EQ(Configure(Camera({{"lines_per_frame", "lines_per_frame = 9000"}})), "fenwyn_config() success.");
    EXPECT_EQ(f->lines_per_frame, 5000);
    // Both exponents share the value 3 of register 13: the high nibble 0 is the reset's, the low
    // nibble 3 the integration's.
    EXPECT_EQ(f->rst_exp, 0);
    EXPECT_EQ(f->int_exp, 3);
    EXPECT_EQ(f->mode_word, 0);
    EXPECT_FLOAT_EQ(f->pixel_clk, 40e6f / 16);
    // Two channels of one module with 4 pixels each.
    EXPECT_EQ(f->pixels_per_array, 8);
    EXPECT_EQ(f->bytes_per_line, 40u);
    char* info = fenwyn_get_info(f);
    EXPECT_STREQ(info, "Scanner Manufacturer: OSTREL\nScanner Model: Q71-TEST\nOSTREL Toolkit: v3.2");
    std::free(info);
}

// Searches the process's own memory map, where Linux lists loaded files by their resolved path.
// The link carries the same file name as its target, so the name is found either way.
bool Mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// Three ways of failing to bind: an entry point is missing, the library name leads out of the
// folder, and intf_init itself fails. The first must also unload the library again.
TEST_F(FenwynTest, BindingRefusesPathsAndUnloadsALibraryMissingAnEntryPoint) {
    EXPECT_EQ(Configure(Camera({{"intf_dll", "intf_dll = q71intf_nostop.dll"}})),
              "fenwyn_config() error\nFailed to find \"intf_daq_stop\" function.");
    EXPECT_FALSE(Mapped("libq71intf_nostop.so"));
    EXPECT_NE(Configure(Camera({{"intf_dll", "intf_dll = ../q71intf.dll"}})).find(
                      "Unable to load the interface dll."),
              std::string::npos);
    // Stays in force until the next SetUp clears it.
    fail("intf_init");
    EXPECT_EQ(Configure(Camera()), "fenwyn_config() failure\nFailed to perform intf_init().");
}

// Checks the messages that configuring sends, then that a saved file brings a second context to
// the same settings.
TEST_F(FenwynTest, ConfigurationProgramsTheCameraAndASavedFileReadsBackEqual) {
    ASSERT_EQ(Configure(Camera({{"", "num_mp = 2"}, {"", "mp_a[] = {3, 5}"}})), "fenwyn_config() success.");
    const std::vector<std::string> sent = Sent(0);  // the camera opened afresh
    // 14 FPGA registers and 1 + 9 ADC registers, each written and asked.
    EXPECT_EQ(sent.size(), 2u * (14 + 10));
    // A message is module, register and value in hexadecimal, ended by a carriage return; a
    // question mark for the value asks for the register.
    EXPECT_EQ(sent[0], "1 0 0\r");
    EXPECT_EQ(sent[1], "1 0 ?\r");
    // The 14 FPGA registers take messages 0 to 27, so 28 is the first one to the ADC at address 3.
    EXPECT_EQ(sent[28], "3 4 0\r");
    EXPECT_EQ(sent.back(), "3 2a ?\r");  // register 42 in hexadecimal
    // The value is hexadecimal too: 20 stands for the 32 of adc_r9.
    EXPECT_EQ(sent[sent.size() - 2], "3 2a 20\r");
    // The base text has no posenc, so finding 7 again shows that the current settings are saved,
    // not a copy of the file read.
    ASSERT_EQ(fenwyn_set_posenc(f, 7), 0);
    ASSERT_EQ(fenwyn_save_config_file(f, (folder / "saved.txt").c_str()), 0);

    fenwyn_t* back = fenwyn_init((folder / "saved.txt").c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(fenwyn_config(back), 0) << back->message;
    EXPECT_EQ(back->posenc, 7);
    EXPECT_STREQ(back->ScannerModel, f->ScannerModel);
    // Widens both sides to long, so one comparison serves integer fields of several widths, and
    // reports the field's name on a mismatch.
    const auto same = [&](const char* name, long a, long b) { EXPECT_EQ(a, b) << name; };
#define SAME(field) same(#field, long(back->field), long(f->field))
    SAME(intf_unit); SAME(lines_per_frame); SAME(timeout); SAME(master_clk); SAME(clk_div_mult);
    SAME(sample_ratio); SAME(timing_ratio); SAME(set_register_flag); SAME(register_mode); SAME(fpga_addr);
    SAME(fpga_num_reg); SAME(sen_num_sel); SAME(sen_num_bit); SAME(res_num_sel); SAME(res_num_bit);
    SAME(dir_num_sel); SAME(dir_num_bit); SAME(bytes_per_adc_write); SAME(num_adc_branch); SAME(num_adcs);
    SAME(decode_algorithm); SAME(bytes_offset); SAME(num_mp); SAME(mode_word); SAME(pixels_per_array);
    SAME(bytes_per_line);
#undef SAME
    for (int i = 0; i < 14; ++i) EXPECT_EQ(back->fpga_val[i], f->fpga_val[i]) << i;
    // One ADC has three channels, the unused third included.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back->channel_offset[c], f->channel_offset[c]) << c;
    EXPECT_EQ(back->mp_a[1], 5);
    EXPECT_FLOAT_EQ(back->res_sel_array[1], 0.8f);
    fenwyn_close(back);
}

// With set_register_flag 4 a single write appends five lines to the log. The ten lines found also
// show that the 24 register writes of the configuration are not logged.
TEST_F(FenwynTest, RegisterWritesAreReadBackOnceAndLoggedOnRequest) {
    ASSERT_EQ(Configure(Camera({{"set_register_flag", "set_register_flag = 4"}})), "fenwyn_config() success.");
    const int before = sentCount();
    // The reply is compared as a hexadecimal number: "0a" equals 10 despite the leading zero,
    // while "b" is 11 and fails.
    setReply("0a\r");
    EXPECT_EQ(fenwyn_set_single_reg(f, 3, 42, 10), 0);
    setReply("b\r");
    EXPECT_EQ(fenwyn_set_single_reg(f, 3, 42, 10), 1);
    EXPECT_STREQ(f->message, "fenwyn_set_single_reg() failure\nExceed the number of retries.");
    // An exchange is two messages, the write and the question, so two writes send four; a wrong
    // reply leads to no second try.
    EXPECT_EQ(sentCount() - before, 4);  // one exchange each
    std::ifstream log(folder / "Register Setting Log.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 10u);  // five lines per write, the failed one too
    EXPECT_EQ(lines[1], "str_w: 3 2a a\r");
    EXPECT_EQ(lines[2], "str_r: 3 2a ?\r");
    EXPECT_EQ(lines[8], "str_v: b\r");
}

// Tests the encoding by itself first, then through the time setters, where the read-out sets the
// shortest permitted time.
TEST_F(FenwynTest, TimesAreEncodedAsMantissaAndExponent) {
    const struct {
        uint32_t value;
        uint8_t m, e;
    } cases[] = {{0, 0, 0}, {255, 255, 0}, {256, 128, 1}, {511, 128, 2}, {1000, 250, 2},
                 {10000000, 153, 16}, {100000000, 255, 16}};
    for (const auto& c : cases) {
        // Starts at 1, so the zeros expected for value 0 must really be written.
        uint8_t m = 1, e = 1;
        fenwyn_man_exp_ized(c.value, &m, &e);
        EXPECT_EQ(m, c.m) << c.value;
        EXPECT_EQ(e, c.e) << c.value;
    }
    ASSERT_EQ(Configure(Camera()), "fenwyn_config() success.");
    // Read-out: delay 10 + pulse 20 counts; reset 20. One count lasts 1 x 4 x 2 / 40 MHz.
    const float count = 8.0f / 40e6f;
    EXPECT_EQ(fenwyn_set_int_time(f, 9, 0), 1);  // 20 + 9 < 30: shorter than the read-out
    // Two counts are too few: 10 x 1.01 = 10.1 counts is used instead and encoded as mantissa 10,
    // exponent 0.
    EXPECT_EQ(fenwyn_set_Tint(f, 2 * count), 0);  // lengthened to (30 - 20) x 1.01 counts
    EXPECT_EQ(f->int_mant, 10);
    EXPECT_EQ(f->int_exp, 0);
    // The held value of register 2 follows the mantissa, so a later save writes the new time.
    EXPECT_EQ(f->fpga_val[2], 10);
    EXPECT_EQ(fenwyn_set_Tint(f, 1000 * count), 0);
    EXPECT_EQ(f->int_mant, 250);
    EXPECT_EQ(f->int_exp, 2);
    EXPECT_NEAR(fenwyn_get_int_time(f), 1000 * count, 1e-9);
    // A line lasts reset plus integration: 20 + 1000 counts.
    EXPECT_NEAR(fenwyn_get_LineRate(f), 1 / (1020 * count), 1);
    // A rate of 0 is accepted and gives the longest time that can be encoded, 255 x 2^16 counts.
    EXPECT_EQ(fenwyn_set_LineRate(f, 0), 0);
    EXPECT_EQ(f->int_mant, 255);
    EXPECT_EQ(f->int_exp, 16);
    // The context keeps exponent 16 while the register value holds 15; the high nibble is the
    // reset exponent, 0.
    EXPECT_EQ(f->fpga_val[3], 0x0F);  // 16 does not fit the nibble: sent as 15
}

// Reads nine lines in frames of four, so the calls cross two frame boundaries, then checks raw
// bytes, the change of resolution and a failing frame.
TEST_F(FenwynTest, LinesComeFramePerFrameInTheConfiguredLayout) {
    ASSERT_EQ(Configure(Camera()), "fenwyn_config() success.");
    std::vector<uint16_t> pixels(f->pixels_per_array);
    EXPECT_EQ(fenwyn_get_line(f, pixels.data()), 1);  // before the start
    ASSERT_EQ(fenwyn_start(f), 0);
    EXPECT_EQ(fenwyn_set_resolution(f, 1), 1);  // the frame buffer is sized for resolution 0
    const int before = frames();
    for (uint16_t call = 1; call <= 9; ++call) {
        uint16_t stamp = 0;
        ASSERT_EQ(fenwyn_get_line_timestamp(f, pixels.data(), &stamp), 0) << f->message;
        // Integer division rounds up to whole frames: calls 1 to 4 give 1, calls 5 to 8 give 2 and
        // call 9 gives 3.
        EXPECT_EQ(frames() - before, (call + 3) / 4) << call;  // calls 1, 5, 9 fetch a frame
        // The stamp comes from the counter bytes of the line, which start at 0.
        EXPECT_EQ(stamp, call - 1);
        EXPECT_EQ(pixels, ModulePixels(call - 1)) << call;
    }
    EXPECT_EQ(fenwyn_read_byte_raw(f, 4), pattern(8, 4));
    // Byte 40 is the first one past the 40-byte line.
    EXPECT_EQ(fenwyn_read_byte_raw(f, 40), 0);
    EXPECT_EQ(fenwyn_get_line(f, nullptr), 1);
    // The refused call leaves no current line, so a byte that was readable before now gives 0.
    EXPECT_EQ(fenwyn_read_byte_raw(f, 4), 0);
    EXPECT_EQ(fenwyn_stop(f), 0);
    // Accepted once stopped: two modules of 2 pixels make 4, and the array of 8 still has room.
    EXPECT_EQ(fenwyn_set_resolution(f, 1), 0);
    EXPECT_EQ(fenwyn_get_pixels_per_array(f), 4);
    EXPECT_FLOAT_EQ(fenwyn_get_resolution_value(f), 0.8f);
    fail("intf_daq_get_frame");
    ASSERT_EQ(fenwyn_start(f), 0);
    EXPECT_EQ(fenwyn_get_line(f, pixels.data()), 1);
    // The toolkit names the call that failed and adds the library's own reason on a second line.
    EXPECT_STREQ(f->message, "fenwyn_get_line() failure\nFailed to perform intf_daq_get_frame()\n"
                             "simulated failure of intf_daq_get_frame.");
}

// Algorithms 4 and 5 shift pixels around position 3 of mp_a. With 4, pixels 1 to 3 take their left
// neighbour and the rest stay; with 5, pixels 0 to 3 stay and the later ones take their left
// neighbour.
TEST_F(FenwynTest, ShiftsInterpolationAndThePixelMap) {
    const std::string itpl = "num_itpl = 1\nitpl_p[] = {0}\nitpl_l[] = {1}\nitpl_r[] = {2}\n"
                             "itpl_wl[] = {0.5}\nitpl_wr[] = {0.5}";
    const struct {
        int algorithm;
        std::vector<int> from;  // decoded pixel each output pixel takes
    } cases[] = {{4, {0, 0, 1, 2, 4, 5, 6, 7}}, {5, {0, 1, 2, 3, 3, 4, 5, 6}}};
    std::vector<uint16_t> pixels(8);
    for (const auto& c : cases) {
        ASSERT_EQ(Configure(Camera({{"decode_algorithm", "decode_algorithm = " + std::to_string(c.algorithm)},
                                    {"", "num_mp = 1"}, {"", "mp_a[] = {3}"}})),
                  "fenwyn_config() success.");
        ASSERT_EQ(fenwyn_start(f), 0);
        ASSERT_EQ(fenwyn_get_line(f, pixels.data()), 0);
        const std::vector<uint16_t> plain = ModulePixels(0);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(pixels[i], plain[size_t(c.from[i])]) << c.algorithm << " " << i;
    }
    ASSERT_EQ(Configure(Camera({{"", itpl}, {"decode_algorithm", "decode_algorithm = 1"}})),
              "fenwyn_config() success.");
    ASSERT_EQ(fenwyn_start(f), 0);
    ASSERT_EQ(fenwyn_get_line(f, pixels.data()), 0);
    const std::vector<uint16_t> plain = ModulePixels(0);
    // The sum is formed as int, so it cannot wrap, and an odd sum loses its half, as the toolkit's
    // result must too.
    EXPECT_EQ(pixels[0], uint16_t((plain[1] + plain[2]) / 2));
    std::ifstream map(folder / "Q71-TEST Pixels mapping.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(map, l);) lines.push_back(l);
    // Eight heading lines, then one line for each of the 8 pixels.
    ASSERT_EQ(lines.size(), 8u + 8u);
    EXPECT_EQ(lines[0], "Each acquired LINE has 40 bytes");
    EXPECT_EQ(lines[8], "0\tstart_location + 0 + 0 + 0\tMSB + 2");
    // Pixel 3 is the fourth sample of its channel: 3 x 4 bytes gives 12.
    EXPECT_EQ(lines[11], "3\tstart_location + 0 + 0 + 12\tMSB + 2");
    EXPECT_EQ(lines[12], "4\tstart_location + 16 + 0 + 0\tMSB + 2");  // a channel starts at 0
    // The file is named after the model, which stays a name in the current folder.
    ASSERT_EQ(Configure(Camera({{"ScannerModel", "ScannerModel = ../Q71"},
                                {"decode_algorithm", "decode_algorithm = 1"}})),
              "fenwyn_config() success.");
    ASSERT_EQ(fenwyn_start(f), 0);
    ASSERT_EQ(fenwyn_get_line(f, pixels.data()), 0);
    // The slash in the model name becomes an underscore, so the name cannot lead out of the
    // folder.
    EXPECT_TRUE(fs::exists(folder / ".._Q71 Pixels mapping.txt"));
    EXPECT_FALSE(fs::exists(folder.Path().parent_path() / "Q71 Pixels mapping.txt"));
}

// Runs the demo's own camera file, which decodes byte pairs instead of modules.
TEST_F(FenwynTest, TheDemoCameraGivesThePatternAsPairs) {
    std::ifstream demo(FENWYN_DEMO_CONFIG);
    std::stringstream text;
    text << demo.rdbuf();
    // Replaces the simulator's settings before the camera is opened: 256 pixels of 2 bytes make
    // 512 bytes a line.
    std::ofstream(folder / "q71intf.cfg") << "bytes_per_line 512\n";  // no counters
    ASSERT_EQ(Configure(text.str()), "fenwyn_config() success.");
    ASSERT_EQ(f->pixels_per_array, 256);
    std::vector<uint16_t> pixels(256);
    ASSERT_EQ(fenwyn_start(f), 0);
    uint16_t stamp = 0;
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(fenwyn_get_line_timestamp(f, pixels.data(), &stamp), 0);
        // Without counter bytes in the line the stamp runs from 1, unlike the module camera's,
        // which starts at 0.
        EXPECT_EQ(stamp, n + 1);
        // Steps of 51 reach both ends, 0 and 255. The low byte comes first in a pair here, the
        // reverse of ModulePixels.
        for (uint32_t i = 0; i < 256; i += 51)
            EXPECT_EQ(pixels[i], uint16_t(pattern(n, 2 * i + 1) << 8 | pattern(n, 2 * i))) << n << " " << i;
    }
    EXPECT_EQ(fenwyn_stop(f), 0);
    // An index this camera does not offer is refused, while direction 1 is accepted and read back.
    EXPECT_EQ(fenwyn_set_sensitivity(f, 2), 1);
    EXPECT_EQ(fenwyn_set_direction(f, 1), 0);
    EXPECT_EQ(fenwyn_get_direction(f), 1);
}

}  // namespace
