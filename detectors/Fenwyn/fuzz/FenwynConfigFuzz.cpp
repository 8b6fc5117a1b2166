// Feeds arbitrary bytes to the toolkit as its camera file (the file fenwyn-demo and every
// program pass to fenwyn_init and fenwyn_config). The interface library is looked for in an
// empty folder, so that a file read whole and whose geometry holds stops there. Such a file,
// saved and read again, gives the same settings, and saved again the same file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "detectors/Fenwyn/Fenwyn.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// No interface library in it: a file read whole stops at loading one.
const std::string& Folder() { return fuzzsupport::FolderIn("Q71_SDK", "fenwyn"); }

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Read and configured: the settings, or null where the file was not read whole.
fenwyn_t* Load(const std::string& path) {
    fenwyn_t* f = fenwyn_init(path.c_str());
    if (!f) return nullptr;
    fenwyn_config(f);
    // Read whole, the geometry held: only the interface library was missing.
    if (std::strncmp(f->message, "fenwyn_config() error\nInterface DLL", 35) != 0) {
        fenwyn_close(f);
        return nullptr;
    }
    return f;
}

template <class T>
bool Same(const T* a, const T* b, size_t count) {
    if (!a || !b) return a == b;
    return std::memcmp(a, b, count * sizeof(T)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = Folder() + "/camera.txt", saved = Folder() + "/saved.txt",
                      again = Folder() + "/again.txt";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fenwyn_t* first = Load(file);
    if (!first) return 0;
    if (fenwyn_save_config_file(first, saved.c_str()) != 0) Fail("the settings read could not be saved");
    fenwyn_t* second = Load(saved);
    if (!second) Fail("a saved file does not read back");
    const size_t channels = 3u * first->num_adcs;
    if (second->num_adcs != first->num_adcs || second->num_adc_branch != first->num_adc_branch ||
        second->fpga_num_reg != first->fpga_num_reg || second->res_num_sel != first->res_num_sel ||
        second->modules_per_array != first->modules_per_array ||
        !Same(first->channel_offset, second->channel_offset, channels) ||
        !Same(first->modules_per_channel, second->modules_per_channel, channels) ||
        !Same(first->fpga_val, second->fpga_val, first->fpga_num_reg) ||
        !Same(first->pixels_per_module_array, second->pixels_per_module_array, first->res_num_sel) ||
        std::strcmp(first->ScannerModel, second->ScannerModel) != 0)
        Fail("a saved file reads back otherwise");
    if (fenwyn_save_config_file(second, again.c_str()) != 0 || Text(saved) != Text(again))
        Fail("saved twice, the files differ");
    fenwyn_close(second);
    fenwyn_close(first);
    return 0;
}
