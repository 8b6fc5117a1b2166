// fenwyn-demo: configures the camera of a configuration file through the camera interface
// library in Q71_SDK and prints its first lines.
//   fenwyn-demo CONFIG [LINES]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "detectors/Fenwyn/Fenwyn.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fenwyn-demo CONFIG [LINES]\n");
        return 2;
    }
    const int lines = argc > 2 ? std::atoi(argv[2]) : 4;
    int32_t error = 0;
    fenwyn_t* camera = fenwyn_init_err(argv[1], &error);
    if (!camera) {
        std::fprintf(stderr, "fenwyn_init_err() failed with code %d\n", int(error));
        return 1;
    }
    const bool configured = fenwyn_config(camera) == 0;
    std::printf("%s\n", camera->message);
    if (!configured) {
        fenwyn_close(camera);
        return 1;
    }
    char* info = fenwyn_get_info(camera);
    if (info) std::printf("%s\n", info);
    std::free(info);
    std::printf("pixels per line: %u, line rate: %g lines/s\n", fenwyn_get_pixels_per_array(camera),
                double(fenwyn_get_LineRate(camera)));
    int status = 0;
    if (fenwyn_start(camera) != 0) {
        std::printf("%s\n", camera->message);
        status = 1;
    } else {
        std::vector<uint16_t> pixels(fenwyn_get_pixels_per_array(camera));
        uint16_t stamp = 0;
        for (int n = 0; n < lines; ++n) {
            if (fenwyn_get_line_timestamp(camera, pixels.data(), &stamp) != 0) {
                std::printf("%s\n", camera->message);
                status = 1;
                break;
            }
            std::printf("line %u:", stamp);
            for (size_t i = 0; i < pixels.size() && i < 8; ++i) std::printf(" %u", pixels[i]);
            std::printf(" ...\n");
        }
        fenwyn_stop(camera);
    }
    if (fenwyn_close(camera) != 0) {
        std::printf("%s\n", camera->message);
        return 1;
    }
    return status;
}
