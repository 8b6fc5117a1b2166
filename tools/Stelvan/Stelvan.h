#pragma once
// The composition analysis library's one operation: the modal dialog that analyses a
// folder's dual-energy images into a CSV file. It runs on the host's window framework.
#if defined(STELVAN_BUILD)
#define STELVAN_EXPORT __attribute__((visibility("default")))
#else
#define STELVAN_EXPORT
#endif

class STELVAN_EXPORT Stelvan {
public:
    // Shows the dialog and returns when it closes; the caller learns nothing of the result.
    void PerformCompositionAnalyzing();
    Stelvan& operator=(const Stelvan&) { return *this; }
};
