// The library file's version block: the string table of language 0409, code page 04b0, as
// key and value pairs in a section of its own, where a reader of the file finds it.
extern "C" __attribute__((used, visibility("default"), section(".tessaro_version")))
const char KXTavoAcqVersionResource[] = "StringFileInfo\0"
                                        "040904b0\0"
                                        "FileVersion\0"
                                        "4, 6, 2, 0\0";
