/*
 * Supplies default captions, notices and headings for the statistics output. A constant table
 * pairs ids with texts, and one function offers each pair to the string table it is given. The
 * report code loads its texts by the same numbers, so the two sides must agree on them.
 */
#include "gui/statistics/StatisticTexts.h"

namespace {
// One default text with its id. The pointer refers to a string literal, which lives as long as the
// program.
struct Entry {
    UINT id;
    const wchar_t* text;
};
// The order carries no meaning, since each entry is handled by its id: 3761 stands after 3906, for
// example.
constexpr Entry kTexts[] = {
        {3059, L"Total Passed:"},
        {3061, L"Total Rejected:"},
        {3290, L"Nominal"},
        {3291, L"High Reject"},
        {3292, L"High Accept"},
        {3293, L"Low Accept"},
        {3294, L"Low Reject"},
        {3295, L"Tolerable Negative Error"},
        {3296, L"Target"},
        {3297, L"TU1"},
        {3298, L"TU2"},
        {3299, L"Auto Mean Correction"},
        {3300, L"switched on"},
        {3301, L"switched off"},
        {3302, L"Summary"},
        {3303, L"Total Accepted"},
        {3304, L"Total Rejected"},
        {3305, L"Grand Total"},
        {3306, L"Mean"},
        {3307, L"Standard Deviation"},
        {3308, L"TU1 - TU2 (max. 2.5 %)"},
        {3309, L"Net Giveaway"},
        {3310, L"Net Giveaway Percentage"},
        {3311, L"Accepted"},
        {3312, L"Rejected"},
        {3313, L"Packs"},
        {3314, L"TOTALS"},
        {3315, L"Weight"},
        {3316, L"Count"},
        {3317, L"CL"},
        {3318, L"Above Nominal"},
        {3319, L"Below Nominal"},
        {3320, L"Tare"},
        {3321, L"Batch CL"},
        {3322, L"Batch Water-Content"},
        {3323, L"Batch Protein-Content"},
        {3324, L"Water-Content"},
        {3325, L"Protein-Content"},
        {3331, L"No Rejecter configured"},
        {3332, L"#"},
        {3333, L"Time"},
        {3334, L"Bank-Name"},
        {3335, L"Bank"},
        {3339, L"Timeline"},
        {3340, L"Histogram"},
        {3341, L"Report"},
        {3869, L"Upper Offset"},
        {3870, L"Lower Offset"},
        {3871, L"MovAvg + upp. Offset"},
        {3872, L"Moving Average"},
        {3873, L"MovAvg + low. Offset"},
        {3905, L"Fat"},
        {3906, L"Batch Fat"},
        {3761, L"Could not print!\nCheck if a Printer is configured."},
        {3924, L"out of range"},
};
}  // namespace

// Has to run before a ReportCaptions is built for these defaults to show up there, because that
// constructor loads its captions once and keeps them.
void statistics::AddStatisticTexts(ui::ResourceModule& module) {
    for (const Entry& e : kTexts)
        if (!module.FindString(e.id)) module.AddString(e.id, e.text);
}
