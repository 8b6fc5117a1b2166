#pragma once
// The inkjet printer's queue of print strings by belt position, as the acquisition loop
// and the start of production use it.
class InkjetPrinter {
public:
    virtual ~InkjetPrinter() = default;
    // Sends every queued string whose 14-bit position lies after the last handled one up
    // to `position` (wrapping from 16383 to 0) and remembers the position.
    virtual void AdvanceToPosition(int position) = 0;
    // Frees every queued print string.
    virtual void ClearQueue() = 0;
};
