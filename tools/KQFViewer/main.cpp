// KQFViewer: the image viewer of the inspection machine's saved images.
#include "tools/KQFViewer/ViewerApp.h"

int main(int argc, char** argv) {
    CKQFViewerApp app;
    return app.Run(argc, argv);
}
