// KQFViewer: the image viewer of the inspection machine's saved images.
//
//   KQFViewer [/THEATER] [FILE]
//   KQFViewer --set-password 1|2     reads the level's password from the first input line
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/text/Text.h"
#include "tools/KQFViewer/ViewerApp.h"
#include "tools/KQFViewer/dialogs/LevelPasswords.h"

int main(int argc, char** argv) {
    CKQFViewerApp app;
    if (argc >= 2 && std::strcmp(argv[1], "--set-password") == 0) {
        // The password comes on the input, never on the command line others can read.
        // The level is the one digit itself: atoi would read "1x" as 1 and wrap long digits.
        const std::string text = argc == 3 ? argv[2] : "";
        const int level = text == "1" ? 1 : text == "2" ? 2 : 0;
        std::string line;
        const kqfv::PasswordLine read =
            level ? kqfv::ReadPasswordLine(std::cin, line) : kqfv::PasswordLine::Missing;
        if (read == kqfv::PasswordLine::TooLong) {
            std::fprintf(stderr, "KQFViewer: the password line is longer than %zu bytes\n",
                         kqfv::kMaxPasswordLine);
            return 2;
        }
        if (read != kqfv::PasswordLine::Read) {
            std::fprintf(stderr, "usage: KQFViewer --set-password 1|2 < password\n");
            return 2;
        }
        if (!app.SetLevelPassword(level, plat::Utf8ToWide(line))) {
            std::fprintf(stderr, "KQFViewer: the password could not be stored\n");
            return 1;
        }
        return 0;
    }
    return app.Run(argc, argv);
}
