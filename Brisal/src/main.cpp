#include "Brisal/src/Brisal.h"

int main(int argc, char** argv) { return RunBrisal(argc, argv); }
