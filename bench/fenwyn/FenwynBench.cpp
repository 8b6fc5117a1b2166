// fenwyn_get_line on 2048-pixel lines (16 modules of 128 pixels over 4 ADCs and 12 channels,
// an insert shift of 4 entries, 16 interpolated pixels) beside cv::remap (linear) of the same
// raw lines to 2048 pixels (vs_remap, to stay at or below 2). Frames come from the simulated
// camera interface library; a call that fetches a frame is left out of both timings, so only
// the decoding counts. No allocation per line.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "bench/support/HeapCount.h"
#include "detectors/Fenwyn/Fenwyn.h"

namespace {

std::string Camera() {
    std::string modules, order;
    const int perChannel[] = {2, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1};
    for (int c = 0; c < 12; ++c) {
        if (c) modules += ", ", order += ", ";
        modules += std::to_string(perChannel[c]);
        order += std::to_string(c * 256);
    }
    return "ScannerModel = Q71-2048\nintf_unit = 0\nintf_cfg = q71intf.cfg\nintf_dll = q71intf.dll\n"
           "lines_per_frame = 200\ntimeout = 1000\nmaster_clk = 40000000\nclk_div_mult = 1\n"
           "sample_ratio = 2\ntiming_ratio = 1\nset_register_flag = 0\nregister_mode = 0\n"
           "fpga_addr = 1\nfpga_num_reg = 14\n"
           "fpga_reg[] = {0, 1, 2, 13, 4, 5, 6, 9, 3, 7, 8, 5, 10, 11}\n"
           "fpga_val[] = {0, 20, 200, 3, 10, 200, 5, 4, 0, 0, 0, 0, 0, 0}\n"
           "sen_num_sel = 1\nsen_num_bit = 0\nres_num_sel = 1\nres_sel_array[] = {0.4}\n"
           "pixels_per_module_array[] = {128}\nres_num_bit = 0\nbytes_per_adc_write = 2\n"
           "num_adc_branch = 1\nadc_per_branch[] = {4}\nadc_r1[] = {0}\nadc_r2[] = {0}\n"
           "adc_r3[] = {0}\nadc_r0[] = {0}\nadc_r9[] = {0}\nnum_adcs = 4\n"
           "adc_addr[] = {3, 4, 5, 6}\nadc_bytes_shift[] = {0, 0, 0, 0}\n"
           "modules_per_channel[] = {" + modules + "}\nchannel_order[] = {" + order + "}\n"
           "decode_algorithm = 5\nbytes_offset = 0\nln_cnt_offset[] = {0, 1}\n"
           "num_mp = 4\nmp_a[] = {127, 511, 1023, 1791}\n"
           "num_itpl = 16\nitpl_p[] = {0, 128, 256, 384, 512, 640, 768, 896, 1024, 1152, 1280, "
           "1408, 1536, 1664, 1792, 1920}\n"
           "itpl_l[] = {1, 127, 255, 383, 511, 639, 767, 895, 1023, 1151, 1279, 1407, 1535, 1663, "
           "1791, 1919}\n"
           "itpl_r[] = {2, 129, 257, 385, 513, 641, 769, 897, 1025, 1153, 1281, 1409, 1537, 1665, "
           "1793, 1921}\n"
           "itpl_wl[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}\n"
           "itpl_wr[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}\n"
           "wqb_ver = v2.0\n";
}

void BM_FenwynGetLine(benchmark::State& state) {
    namespace fs = std::filesystem;
    testsupport::ScratchFolder folder("fenwyn-bench");
    fs::create_symlink(fs::path(Q71SIM_FOLDER) / "libq71intf.so", folder / "libq71intf.so");
    std::ofstream(folder / "q71intf.cfg") << "bytes_per_line 12800\n";
    std::ofstream(folder / "camera.txt") << Camera();
    setenv("Q71_SDK", folder.Path().c_str(), 1);
    fenwyn_t* f = fenwyn_init((folder / "camera.txt").c_str());
    if (!f || fenwyn_config(f) != 0 || fenwyn_start(f) != 0) {
        state.SkipWithError(f ? f->message : "no context");
        if (f) fenwyn_close(f);
        return;
    }
    const int pixels = fenwyn_get_pixels_per_array(f);
    std::vector<uint16_t> line(static_cast<size_t>(pixels));
    // The peer: each of the 2048 pixels sampled from the raw line (as 16-bit words) at a
    // position between two words.
    const int words = int(f->bytes_per_line / 2);
    cv::Mat mapX(1, pixels, CV_32F), mapY(1, pixels, CV_32F, cv::Scalar(0)), out(1, pixels, CV_16U);
    for (int i = 0; i < pixels; ++i) mapX.at<float>(0, i) = float(i) * float(words - 2) / float(pixels) + 0.5f;
    cv::setNumThreads(1);  // one line on one thread, as the toolkit decodes it
    // OpenCV's fast form of the maps (fixed point), as a real user would hand them.
    cv::Mat fixedXY, fixedA;
    cv::convertMaps(mapX, mapY, fixedXY, fixedA, CV_16SC2);
    cv::Mat raw(2, words, CV_16U, cv::Scalar(0));
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        if (f->line_index == 0 && fenwyn_get_line(f, line.data()) != 0) {  // the frame's fetch
            state.SkipWithError(f->message);
            break;
        }
        const uint64_t before = HeapAllocations();
        auto t0 = Clock::now();
        fenwyn_get_line(f, line.data());
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += HeapAllocations() - before;
        benchmark::DoNotOptimize(line.data());
        // The same raw line as the first of two rows (a one-row source takes OpenCV's slow
        // border path); the copy is not timed.
        std::memcpy(raw.ptr(0), f->current_line, size_t(words) * 2);
        t0 = Clock::now();
        cv::remap(raw, out, fixedXY, fixedA, cv::INTER_LINEAR);
        peer += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data);
        ours += s;
        state.SetIterationTime(s);
    }
    fenwyn_stop(f);
    fenwyn_close(f);
    const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["remap_us"] = peer / iterations * 1e6;
    state.counters["vs_remap"] = peer > 0 ? ours / peer : 0.0;
    ReportHeapAllocations(state, allocations);
}
BENCHMARK(BM_FenwynGetLine)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
