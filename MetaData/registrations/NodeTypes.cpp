// Registrations of the node classes of the image-processing graph, their section classes
// and the pins of every node type.
#include <iterator>

#include "MetaData/registrations/RegistrationHelpers.h"

namespace {

// Each table pairs a label with the integer that a Choice parameter takes, and the defaults in the
// parameter tables below are written as these integers, not as positions in the list. The same
// number can mean different things in different tables: 1 is both channels here, but the high
// channel alone in kChoices3 and kChoices35. Swapping one table for another therefore changes the
// meaning of a setting, even where the labels look alike.
const EnumValueMetaData kChoices1[] = {{L"Only Low", 0}, {L"Low and High", 1}};
// The value is the side length of the square, not the index of the entry. The list steps from
// 15x15 to 19x19, so 19x19 sits at index 7, where a formula such as 3 + 2 * index would give 17.
// Look entries up by value.
const EnumValueMetaData kChoices2[] = {{L"3x3", 3}, {L"5x5", 5}, {L"7x7", 7}, {L"9x9", 9}, {L"11x11", 11}, {L"13x13", 13}, {L"15x15", 15}, {L"19x19", 19}, {L"21x21", 21}, {L"23x23", 23}, {L"25x25", 25}, {L"27x27", 27}};
// Three-way channel selection, used by the Wiener filter. Low alone is 0 as in kChoices1, but both
// channels are 2 here and 1 there, so a channel number can't be passed between nodes that use
// different tables.
const EnumValueMetaData kChoices3[] = {{L"Only Lo", 0}, {L"Only Hi", 1}, {L"Lo and Hi", 2}};
// Selects which of the four source channels feeds one operand of CombineNode. Each input can be
// wired to any channel of either image, so operand A may well take a channel of image B. 0 leaves
// the operand unassigned.
const EnumValueMetaData kChoices4[] = {{L"None", 0}, {L"Input A, Low Channel", 1}, {L"Input A, High Channel", 2}, {L"Input B, Low Channel", 3}, {L"Input B, High Channel", 4}};
// Values 1 to 4 name the same channels as in kChoices4, but 0 does not match: there it is None,
// here it is the logical result, and None is 9. Entries 10 and 11 are the logical forms of the two
// AND NOT operations, while 12 and 13 are the same operations with the grey value of A or B as
// output.
const EnumValueMetaData kChoices5[] = {{L"Logical Result", 0}, {L"Input A, Low Channel", 1}, {L"Input A, High Channel", 2}, {L"Input B, Low Channel", 3}, {L"Input B, High Channel", 4}, {L"Add all Values (InA+InB)", 5}, {L"Subtract InA-InB", 6}, {L"Multipy InA*InB", 7}, {L"Divide InA/InB", 8}, {L"None", 9}, {L"A AND NOT B (Logical)", 10}, {L"B AND NOT A (Logical)", 11}, {L"A AND NOT B (out: Grey Value A)", 12}, {L"B AND NOT A (out: Grey Value B)", 13}};
// The values are 1 and 3, with no entry for 0 or 2, so a default or a switch must use exactly
// these numbers.
const EnumValueMetaData kChoices6[] = {{L"Logarithmic", 1}, {L"Progressive", 3}};
// The strengths are 3 and 5 rather than 1 and 2. Treat them as identifiers from this list and
// don't count upwards from 0 to reach the next stronger setting.
const EnumValueMetaData kChoices7[] = {{L"None", 0}, {L"Soft", 3}, {L"Strong", 5}};
// Numbering starts at 1, so a parameter left at 0 would select no entry. EasyMat, the user of this
// table, gives 3 as its default.
const EnumValueMetaData kChoices8[] = {{L"Low Dense Material", 1}, {L"High Dense Material", 2}, {L"Contaminants", 3}};
// Shared by DirectedMorphPeak, under the name Mode, and by MorphPeak, under the name PeakVoidMode.
// Numbering starts at 1, and both nodes default to 1, the search for peaks.
const EnumValueMetaData kChoices9[] = {{L"Find Peaks", 1}, {L"Find Voids", 2}};
// Packs radius and number of pairs into one number. Radius 1 has two entries, 0 and 1; radii 2 to
// 5 have four each, which makes 2 + 4 * 4 = 18 values. From radius 2 on, the value is 2 + 4 *
// (radius - 2) + (pairs - 1) / 2: radius 4 with 5 pairs gives 2 + 8 + 2 = 12. An entry inserted in
// the middle would shift this pattern.
const EnumValueMetaData kChoices10[] = {{L"Radius 1 / 1 Pair", 0}, {L"Radius 1 / 3 Pair", 1}, {L"Radius 2 / 1 Pair", 2}, {L"Radius 2 / 3 Pair", 3}, {L"Radius 2 / 5 Pair", 4}, {L"Radius 2 / 7 Pair", 5}, {L"Radius 3 / 1 Pair", 6}, {L"Radius 3 / 3 Pair", 7}, {L"Radius 3 / 5 Pair", 8}, {L"Radius 3 / 7 Pair", 9}, {L"Radius 4 / 1 Pair", 10}, {L"Radius 4 / 3 Pair", 11}, {L"Radius 4 / 5 Pair", 12}, {L"Radius 4 / 7 Pair", 13}, {L"Radius 5 / 1 Pair", 14}, {L"Radius 5 / 3 Pair", 15}, {L"Radius 5 / 5 Pair", 16}, {L"Radius 5 / 7 Pair", 17}};
// Four entries cover all eight compass directions, because each one names an axis and not a
// heading: North - South also stands for South - North.
const EnumValueMetaData kChoices11[] = {{L"North - South", 0}, {L"East - West", 1}, {L"NorthWest - SouthEast", 2}, {L"NorthEast - SouthWest", 3}};
const EnumValueMetaData kChoices12[] = {{L"Isotropic Homogen", 0}, {L"Isotropic Inhomogen", 1}};
// Holds the same twelve sizes as kChoices2, including the step from 15 to 19, but with bare
// numbers as labels. It belongs to KernelFilter, whose kernel has a separate pattern parameter, so
// the label does not promise a square.
const EnumValueMetaData kChoices13[] = {{L"3", 3}, {L"5", 5}, {L"7", 7}, {L"9", 9}, {L"11", 11}, {L"13", 13}, {L"15", 15}, {L"19", 19}, {L"21", 21}, {L"23", 23}, {L"25", 25}, {L"27", 27}};
const EnumValueMetaData kChoices14[] = {{L"Min", 0}, {L"Max", 1}, {L"Average", 2}};
const EnumValueMetaData kChoices15[] = {{L"Vertical", 0}, {L"Horizontal", 1}};
// Detail levels for the LogFormat parameter of ChemicalLean, which defaults to 2, the short form.
const EnumValueMetaData kChoices16[] = {{L"None", 0}, {L"Calibration Body", 1}, {L"Short", 2}, {L"Long", 3}};
// Used for the CalibrationBody parameter of ChemicalLean. The first three entries are numbered
// like kChoices3; 3 is not a channel choice but stands for slope and offset.
const EnumValueMetaData kChoices17[] = {{L"Low", 0}, {L"High", 1}, {L"Low and High", 2}, {L"Slope and Offset", 3}};
// Picks which figure of a result is printed, 0 meaning that it is left out. The sum and the
// average each come in three forms, in the same order: overall, accepted, rejected. The average
// forms are therefore the sum forms plus 3, for example 4 for the accepted sum and 7 for the
// accepted average.
const EnumValueMetaData kChoices18[] = {{L"Don't print", 0}, {L"Value", 1}, {L"AuxValue", 2}, {L"Sum", 3}, {L"Sum accepted", 4}, {L"Sum rejected", 5}, {L"Avg", 6}, {L"Avg accepted", 7}, {L"Avg rejected", 8}};
const EnumValueMetaData kChoices19[] = {{L"Small", 0}, {L"Medium", 1}, {L"Large", 2}};
// The numbers also work as two bits: Bold is 1, Wide is 2 and WideBold is 3, which is 1 | 2. A new
// style inserted between them would break that relation.
const EnumValueMetaData kChoices20[] = {{L"Normal", 0}, {L"Bold", 1}, {L"Wide", 2}, {L"WideBold", 3}};
const EnumValueMetaData kChoices21[] = {{L"White", 0}, {L"Red", 1}, {L"Amber", 2}, {L"Green", 3}, {L"Blue", 4}};
// Used for the Unit of the weight result. The other result sections of ChemicalLean hold their
// unit as free text, so code that handles the sections alike has to treat this one as a number.
const EnumValueMetaData kChoices22[] = {{L"kg", 0}, {L"lbs", 1}};
// Edges are numbered 0 to 3 in the order North, South, West, East. kChoices26 continues with 4 to
// 7 in the same order for borders, so a border mode is the matching edge mode plus 4 and the two
// sets never overlap.
const EnumValueMetaData kChoices23[] = {{L"North-Edge", 0}, {L"South-Edge", 1}, {L"West-Edge", 2}, {L"East-Edge", 3}};
// Tells an edge filter what to write in place of a pixel it has eroded: zero, or the value that
// the label calls NumThresholdValue. The three edge and border template classes all default to
// zero.
const EnumValueMetaData kChoices24[] = {{L"ZeroValue", 0}, {L"NumThresholdValue", 1}};
const EnumValueMetaData kChoices25[] = {{L"Dyn North Segmentation", 0}, {L"Dyn South Segmentation", 1}, {L"Dyn West Segmentation", 2}, {L"Dyn East Segmentation", 3}};
// Starts at 4 because 0 to 3 are taken by the edge modes of kChoices23. A parameter that uses this
// table needs a default of at least 4; 0 would be North-Edge in the other table and nothing in
// this one.
const EnumValueMetaData kChoices26[] = {{L"North-Border", 4}, {L"South-Border", 5}, {L"West-Border", 6}, {L"East-Border", 7}};
// The value is a running number and not the terminal number in the label: IOB X49 is 4 and IOB X74
// is 10. kChoices40 has its own numbering, in which 4 is IOB X36, so input and output selections
// must not be compared by value.
const EnumValueMetaData kChoices27[] = {{L"IOB X49", 4}, {L"IOB X51", 5}, {L"IOB X58", 6}, {L"IOB X61", 7}, {L"IOB X63", 8}, {L"IOB X66", 9}, {L"IOB X74", 10}};
// Describes a change of level, in contrast to kChoices29, which describes a level.
// ResetOnInputSignal uses the edge and RejectOnInputSignal the level.
const EnumValueMetaData kChoices28[] = {{L"Low-To-High Edge", 0}, {L"High-To-Low Edge", 1}};
// Here 0 stands for the low level being active, while in kChoices28 a 0 stands for the rising
// edge. The same stored number thus points in opposite directions for the two signal nodes.
const EnumValueMetaData kChoices29[] = {{L"Active Low", 0}, {L"Active High", 1}};
// Uses 0 and 1 in the same sense as the pair and single pixel entries of kChoices36 and
// kChoices39, so these two numbers agree across the morphological peak nodes that offer them.
const EnumValueMetaData kChoices30[] = {{L"Pair-Mode", 0}, {L"SinglePix", 1}};
const EnumValueMetaData kChoices31[] = {{L"None", 0}, {L"Polynomial", 1}, {L"Optimized Polynomial", 2}};
// Four on/off levels are followed by two entries of another kind: 4 and 5 flatten the image, and 5
// combines this with the absorbance filter. A comparison such as value >= 2 for medium or stronger
// would wrongly take in the flatten modes.
const EnumValueMetaData kChoices32[] = {{L"Off", 0}, {L"On - Low Sensitivity", 1}, {L"On - Medium Sensitivity", 2}, {L"On - High Sensitivity", 3}, {L"Flatten Image", 4}, {L"Flatten+AbsorbanceFilter", 5}};
const EnumValueMetaData kChoices33[] = {{L"Object Weights", 0}, {L"Container Weight", 1}};
const EnumValueMetaData kChoices34[] = {{L"Disabled", 0}, {L"Good", 1}, {L"Bad", 2}};
// Separates AND from OR: 2 demands both the low and the high line, 3 is satisfied by either of
// them. The first three numbers agree with kChoices3, but the wording here is about lines.
const EnumValueMetaData kChoices35[] = {{L"Only LO-line", 0}, {L"Only HI-line", 1}, {L"LO- and HI-line", 2}, {L"LO- or HI-line", 3}};
// The full set of pixel comparison modes for MorphPeak. kChoices39 offers MorphVoid a subset with
// the same numbers, so renumbering an entry here has to be repeated there to keep the two nodes
// consistent.
const EnumValueMetaData kChoices36[] = {{L"Pairs", 0}, {L"Single Pix", 1}, {L"PairsEdgeSensitive", 2}, {L"PairsEdgeUnSensitive", 3}, {L"SinglePixEdgeUnSensitive", 4}, {L"Average", 5}};
// The values are the squares of 1, 3 and 5, so the numbers of windows are those of a 1x1, 3x3 or
// 5x5 arrangement. The value is the count itself, not an index.
const EnumValueMetaData kChoices37[] = {{L"1", 1}, {L"9", 9}, {L"25", 25}};
// Values are milliseconds, which lets them be used without a lookup: 1 sec is 1000 and 10 sec is
// 10000.
const EnumValueMetaData kChoices38[] = {{L"10 ms", 10}, {L"100 ms", 100}, {L"1 sec", 1000}, {L"10 sec", 10000}};
// Leaves out 3 and 4 of kChoices36 and keeps 5 for Average, so that a number means the same in
// both tables. Closing the gap would turn a stored 5 into an unlisted value.
const EnumValueMetaData kChoices39[] = {{L"Pairs", 0}, {L"Single Pix", 1}, {L"PairsEdgeSensitive", 2}, {L"Average", 5}};
// Covers two groups of terminals in one number range. The four IOB terminals are 1 to 4 without a
// fixed relation to their label. For the EXB terminals the value is the terminal number minus 30:
// X35 is 5 and X56 is 26. IOB X36 (4) and EXB X36 (6) differ only in their prefix, so the label
// has to be read in full.
const EnumValueMetaData kChoices40[] = {{L"IOB X27", 1}, {L"IOB X31", 2}, {L"IOB X34", 3}, {L"IOB X36", 4}, {L"EXB X35", 5}, {L"EXB X36", 6}, {L"EXB X37", 7}, {L"EXB X38", 8}, {L"EXB X39", 9}, {L"EXB X40", 10}, {L"EXB X41", 11}, {L"EXB X42", 12}, {L"EXB X43", 13}, {L"EXB X44", 14}, {L"EXB X45", 15}, {L"EXB X46", 16}, {L"EXB X47", 17}, {L"EXB X48", 18}, {L"EXB X49", 19}, {L"EXB X50", 20}, {L"EXB X51", 21}, {L"EXB X52", 22}, {L"EXB X53", 23}, {L"EXB X54", 24}, {L"EXB X55", 25}, {L"EXB X56", 26}};

// TessaroNode
const ParameterMetaData kTessaroNode_TessaroNode[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"ShowTimes", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Sections group the parameters of one class under a name, and several classes use the class name
// for their main section, as here. The parameters above belong to the class that most nodes below
// name as their base. ChemicalLeanTrend declares a Verbose of its own that defaults to yes, unlike
// this one, which defaults to no.
const SectionMetaData kTessaroNodeSections[] = {
    reg::Section(L"TessaroNode", kTessaroNode_TessaroNode),
};

// OutlierReductionInput
const ParameterMetaData kOutlierReductionInput_OutlierReductionInput[] = {
    reg::String(L"Name", L"Input", L"Name of the input to display"),
};
// A small class that is not a node itself. It describes one entry of the repeatable section of
// OutlierReduction, and its single parameter, Name, is spelled exactly like the variable input pin
// of that node. Rename it in one place and the pin table no longer matches.
const SectionMetaData kOutlierReductionInputSections[] = {
    reg::Section(L"OutlierReductionInput", kOutlierReductionInput_OutlierReductionInput),
};

// OutlierReduction (base TessaroNode)
const ParameterMetaData kOutlierReduction_OutlierReduction[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"MinimumNumberOfDetects", 2, 1, 12, L"In how many of the input images the object needs to be present (not equal to zero) for the output to be set? If the object is found in less than the specified number of the input images, it will be removed in the output image"),
};
// MinimumNumberOfDetects is given as default, lower limit and upper limit, here 2, 1 and 12, which
// is the argument order of all numeric parameters below. The upper limit equals the pins Input 1
// and Input 2 plus the 10 repeatable inputs allowed below, so a change of that count affects this
// range as well.
const SectionMetaData kOutlierReductionSections[] = {
    reg::Section(L"OutlierReduction", kOutlierReduction_OutlierReduction),
};
// Names the class that an entry of the repeatable section may have. It is a lookup by text, so it
// has to match the name under which RegisterNodeTypes adds the class.
const wchar_t* const kOutlierReductionRepeatable0Types[] = {L"OutlierReductionInput"};
// Between 0 and 10 entries are allowed, so the node also works with its fixed input pins alone.
// Unlike the section tables, the arrays of repeatable sections are not const; keep this when
// adding one, since the declaration decides what kind of pointer is handed to the repository.
RepeatableSectionMetaData kOutlierReductionRepeatables[] = {
    reg::Repeatable(L"OutlierReductionInput", kOutlierReductionRepeatable0Types, 0, 10, 0, nullptr),
};

// KMean (base TessaroNode)
const ParameterMetaData kKMean_KMean[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices1, nullptr),
    reg::Int(L"NumClusters0PercentValue", 2, 2, 64, nullptr),
    reg::Int(L"NumClusters50PercentValue", 32, 2, 64, nullptr),
    reg::Int(L"NumClusters100PercentValue", 64, 2, 64, nullptr),
};
// The three cluster counts belong to 0, 50 and 100 percent of a setting and default to 2, 32 and
// 64. The middle value is a parameter in its own right, so it need not lie halfway between the
// ends: (2 + 64) / 2 would be 33. Like other nodes placed directly on TessaroNode, this one lists
// EnableSetup and DisabledOnRejects itself.
const SectionMetaData kKMeanSections[] = {
    reg::Section(L"KMean", kKMean_KMean),
};

// HistogramEqualization (base TessaroNode)
const ParameterMetaData kHistogramEqualization_HistogramEqualization[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices1, nullptr),
};
// With no parameter for strength, the only choice beyond the two common switches is whether the
// high channel is processed together with the low one. The default, 0, leaves it at the low
// channel.
const SectionMetaData kHistogramEqualizationSections[] = {
    reg::Section(L"HistogramEqualization", kHistogramEqualization_HistogramEqualization),
};

// Dilate (base TessaroNode)
const ParameterMetaData kDilate_Dilate[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices1, nullptr),
    reg::Choice(L"Dilate Neighborhood", PT_Int, 3, kChoices2, L"Size of neighborhood for Dilate filter"),
    reg::Int(L"NumNonZeros", 3, 1, 728, nullptr),
};
// NumNonZeros ends at 728 because the largest neighborhood is 27x27: 729 pixels, less the one in
// the center, leaves 728 neighbors. At the default size of 3x3 there are 8 neighbors, of which the
// default asks for 3. Adding a larger size to kChoices2 would call for a higher limit here.
const SectionMetaData kDilateSections[] = {
    reg::Section(L"Dilate", kDilate_Dilate),
};

// Erode (base TessaroNode)
const ParameterMetaData kErode_Erode[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices1, nullptr),
    reg::Choice(L"Erode Neighborhood", PT_Int, 3, kChoices2, L"Size of neighborhood for Erode filter"),
    reg::Int(L"NumZeros", 3, 1, 728, nullptr),
};
// Mirrors Dilate, counting zeros instead of non-zero pixels. It shares kChoices2 and the limit of
// 27 * 27 - 1 = 728, so the two nodes should be changed together.
const SectionMetaData kErodeSections[] = {
    reg::Section(L"Erode", kErode_Erode),
};

// Difference (base TessaroNode)
const ParameterMetaData kDifference_Difference[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices1, nullptr),
};
// Takes two images, as its pin table shows, yet has a single Mode, which therefore applies to the
// comparison as a whole and not to each input.
const SectionMetaData kDifferenceSections[] = {
    reg::Section(L"Difference", kDifference_Difference),
};

// Median (base TessaroNode)
const ParameterMetaData kMedian_Median[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices1, nullptr),
    reg::Int(L"FilterSize0PercentValue", 3, 3, 200, nullptr),
    reg::Int(L"FilterSize50PercentValue", 100, 3, 200, nullptr),
    reg::Int(L"FilterSize100PercentValue", 200, 3, 200, nullptr),
};
// Filter sizes are free numbers from 3 to 200, not entries of a size table. The defaults use the
// whole range: 3 at 0 percent, 100 in the middle and 200 at 100 percent, so a higher percentage
// means a larger filter.
const SectionMetaData kMedianSections[] = {
    reg::Section(L"Median", kMedian_Median),
};

// Gauss (base TessaroNode)
const ParameterMetaData kGauss_Gauss[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices1, nullptr),
    reg::Int(L"FilterSize0PercentValue", 3, 3, 200, nullptr),
    reg::Int(L"FilterSize50PercentValue", 100, 3, 200, nullptr),
    reg::Int(L"FilterSize100PercentValue", 200, 3, 200, nullptr),
};
// Has the same parameters, ranges and defaults as Median. The tables are separate nonetheless, so
// one filter can be given other limits without touching the other.
const SectionMetaData kGaussSections[] = {
    reg::Section(L"Gauss", kGauss_Gauss),
};

// Wiener (base TessaroNode)
const ParameterMetaData kWiener_Wiener[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Wiener Neighborhood", PT_Int, 3, kChoices2, L"Size of neighborhood for Wiener filter"),
    reg::Choice(L"Wiener Channel", PT_Int, 0, kChoices3, L"Channel to be filtered by wiener"),
};
// Channel selection goes through its own parameter with kChoices3 instead of the Mode with
// kChoices1 that the neighboring filters have. That makes filtering the high channel alone
// possible here: value 1 means just that.
const SectionMetaData kWienerSections[] = {
    reg::Section(L"Wiener", kWiener_Wiener),
};

// CombineNode (base TessaroNode)
const ParameterMetaData kCombineNode_CombineNode[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"InA_LowChannel", PT_Int, 0, kChoices4, nullptr),
    reg::Choice(L"InB_LowChannel", PT_Int, 0, kChoices4, nullptr),
    reg::Choice(L"OutputValue_LowChannel", PT_Int, 0, kChoices5, nullptr),
    reg::Choice(L"InA_HighChannel", PT_Int, 0, kChoices4, nullptr),
    reg::Choice(L"InB_HighChannel", PT_Int, 0, kChoices4, nullptr),
    reg::Choice(L"OutputValue_HighChannel", PT_Int, 0, kChoices5, nullptr),
};
// Both output channels are computed independently: each has two operand selectors and one
// operation. To subtract the high channel of A from its low channel and write the result to the
// low output, set InA_LowChannel to 1, InB_LowChannel to 2 and OutputValue_LowChannel to 6. With
// the defaults of 0, the operands are None and the operation is the logical result.
const SectionMetaData kCombineNodeSections[] = {
    reg::Section(L"CombineNode", kCombineNode_CombineNode),
};

// AdvancedMaterialFilter (base TessaroNode)
const ParameterMetaData kAdvancedMaterialFilter_AdvancedMaterialFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"FilterType", PT_Int, 1, kChoices6, nullptr),
    reg::Choice(L"Filtering", PT_Int, 3, kChoices7, nullptr),
};
// The default for Filtering is 3, the soft filter, so a newly added node does filter. It has to be
// set to 0 explicitly to switch that part off.
const SectionMetaData kAdvancedMaterialFilterSections[] = {
    reg::Section(L"AdvancedMaterialFilter", kAdvancedMaterialFilter_AdvancedMaterialFilter),
};

// BilateralFilter (base TessaroNode)
const ParameterMetaData kBilateralFilter_BilateralFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"FilterSize", 5, 3, 15, L"Size of Filter Kernel n x n Pixel. Defines Size of Filter matrix (range)"),
    reg::Int(L"FilterStrength", 2, 1, 4, L"Filtering strength. Larger number means stronger smoothing."),
    reg::Choice(L"CrossBilateral", PT_Bool, 0, reg::kYesNo, L"Crossbilateral Filtering. No = off (default). Yes = on (considers HE and LE for filtering)"),
};
// FilterSize is a plain range, so every whole number from 3 to 15 is accepted, where Dilate and
// Erode offer a fixed list. The kernel has n x n pixels, so going from the default 5 to 15 raises
// the work per pixel from 25 to 225 values. CrossBilateral needs both energy channels to have an
// effect.
const SectionMetaData kBilateralFilterSections[] = {
    reg::Section(L"BilateralFilter", kBilateralFilter_BilateralFilter),
};

// ChemicalLeanTrend (base TessaroNode)
const ParameterMetaData kChemicalLeanTrend_ChemicalLeanTrend[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Verbose", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Int(L"NumberOfLinesForCL", 25, 10, 100, nullptr),
    reg::Double(L"SizeOfLineInImage", 1.6, 0.1, 10, nullptr),
    reg::Choice(L"CalculateCuttingPosition", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"CutRelativeToRange", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Double(L"CuttingLevel", 50, 0.1, 100, nullptr),
};
// The cutting parameters come in a group: CuttingLevel matters for the cutting position, whose
// calculation is off by default, and CutRelativeToRange changes what the level refers to. Verbose
// defaults to yes here, which differs from every other Verbose in these tables.
const SectionMetaData kChemicalLeanTrendSections[] = {
    reg::Section(L"ChemicalLeanTrend", kChemicalLeanTrend_ChemicalLeanTrend),
};

// SplitImage (base TessaroNode)
const ParameterMetaData kSplitImage_SplitImage[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"NumberOfImagesToSplitInto", 1, 0, 10, nullptr),
    reg::Int(L"ThisImageNumber", 1, 0, 10, nullptr),
};
// Both numbers default to 1, which reads as image 1 of 1. A range applies to one parameter at a
// time, so the tables cannot express that the image number should not exceed the number of images.
const SectionMetaData kSplitImageSections[] = {
    reg::Section(L"SplitImage", kSplitImage_SplitImage),
};

// CrateRemoval (base TessaroNode)
const ParameterMetaData kCrateRemoval_CrateRemoval[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"LimitFilterToNumberOfEdgePixels", 0, 0, 100, nullptr),
};
// The limit defaults to 0 edge pixels and goes up to 100. Zero is also the lowest allowed value,
// so there is no negative number for a special meaning.
const SectionMetaData kCrateRemovalSections[] = {
    reg::Section(L"CrateRemoval", kCrateRemoval_CrateRemoval),
};

// BoneRemoval (base TessaroNode)
const ParameterMetaData kBoneRemoval_BoneRemoval[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Needs no tuning parameters; what sets the node apart is in its pin table, where it has one input
// and two outputs, one image without bone and one with it.
const SectionMetaData kBoneRemovalSections[] = {
    reg::Section(L"BoneRemoval", kBoneRemoval_BoneRemoval),
};

// EasyMat (base TessaroNode)
const ParameterMetaData kEasyMat_EasyMat[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DetectionMode", PT_Int, 3, kChoices8, nullptr),
};
// The default of 3 looks for contaminants. Since kChoices8 has no entry for 0, a new default must
// be 1, 2 or 3.
const SectionMetaData kEasyMatSections[] = {
    reg::Section(L"EasyMat", kEasyMat_EasyMat),
};

// DirectedMorphPeak (base ImageFilter)
const ParameterMetaData kDirectedMorphPeak_DirectedMorphPeak[] = {
    reg::Choice(L"Mode", PT_Int, 1, kChoices9, nullptr),
    reg::Choice(L"RadiusAndPairs", PT_Int, 0, kChoices10, nullptr),
    reg::Choice(L"Direction", PT_Int, 0, kChoices11, nullptr),
    reg::Int(L"MinThreshold", 1200, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold", 65535, 0, 65535, nullptr),
    reg::Int(L"Contrast0PercentValue", 1000, 1, 65535, nullptr),
    reg::Int(L"Contrast100PercentValue", 65535, 1, 65535, nullptr),
    reg::Int(L"Contrast50PercentValue", 2000, 1, 65535, nullptr),
};
// Derived from ImageFilter, so the two common switches are not repeated here. The contrasts rise
// with the percentage, 1000, 2000 and 65535, while those of MorphPeak fall from 65535 to 1000;
// values can't be copied from one node to the other without turning them round. The middle value
// is far from the mean of the ends and has to be set by itself. Note the order of the entries: 0,
// 100, then 50.
const SectionMetaData kDirectedMorphPeakSections[] = {
    reg::Section(L"DirectedMorphPeak", kDirectedMorphPeak_DirectedMorphPeak),
};

// AutoJarFilter (base TessaroNode)
const ParameterMetaData kAutoJarFilter_AutoJarFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Offers only the two common switches, so there is nothing to adjust per product in this node.
const SectionMetaData kAutoJarFilterSections[] = {
    reg::Section(L"AutoJarFilter", kAutoJarFilter_AutoJarFilter),
};

// DiffusionFilter (base TessaroNode)
const ParameterMetaData kDiffusionFilter_DiffusionFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Filter Type", PT_Int, 2, kChoices12, L"Type of filter."),
    reg::Double(L"Lambda", 250, 1, 10000, nullptr),
};
const SectionMetaData kDiffusionFilterSections[] = {
    reg::Section(L"DiffusionFilter", kDiffusionFilter_DiffusionFilter),
};

// KernelFilter (base TessaroNode)
const ParameterMetaData kKernelFilter_KernelFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Kernel Size", PT_Int, 3, kChoices13, L"Size of kernel"),
    reg::Choice(L"Kernel Mode", PT_Int, 0, kChoices14, L"Mode of operation"),
    reg::Choice(L"Kernel Pattern", PT_Int, 0, kChoices15, L"Pattern of filter"),
};
// Size, mode and pattern are independent choices. The defaults give the minimum over a vertical
// kernel of size 3; in a kernel of this kind a size of 27 means 27 positions along the pattern and
// not a square.
const SectionMetaData kKernelFilterSections[] = {
    reg::Section(L"KernelFilter", kKernelFilter_KernelFilter),
};

// Experimental02 (base ImageFilter)

// Experimental01 (base ImageFilter)
const ParameterMetaData kExperimental01_KFilter[] = {
    reg::Double(L"kValue0Percent", 0, 0, 1000, nullptr),
    reg::Double(L"kValue50Percent", 0, 0, 1000, nullptr),
    reg::Double(L"kValue100Percent", 0, 0, 1000, nullptr),
};
// The section is named KFilter and not after the class, so a lookup by class name would not find
// it. All three values start at 0, which is also their lower limit.
const SectionMetaData kExperimental01Sections[] = {
    reg::Section(L"KFilter", kExperimental01_KFilter),
};

// GridLocator
const ParameterMetaData kGridLocator_GridLocator[] = {
    reg::Int(L"NumberOfRows", 1, 1, 100, nullptr),
    reg::Int(L"NumberOfCols", 1, 1, 100, nullptr),
    reg::Int(L"LeftStartingPoint", 0, 0, 2048, nullptr),
    reg::Int(L"TopStartingPoint", 0, 0, 2147483647, nullptr),
    reg::Int(L"RightEndPoint", 0, 0, 2048, nullptr),
    reg::Int(L"BottomEndPoint", 0, 0, 2147483647, nullptr),
    reg::Int(L"RejectBank", 0, 0, 3, nullptr),
};
// Horizontal positions end at 2048, while vertical ones go up to 2147483647, the largest 32-bit
// signed number, so rows are practically unbounded. The default of one row and one column
// describes a single cell. RejectBank ends at 3 here and in ObjectAnalyser, but at 4 in
// ChemicalLean and in the two nodes that reject on a signal or barcode.
const SectionMetaData kGridLocatorSections[] = {
    reg::Section(L"GridLocator", kGridLocator_GridLocator),
};

// BitmapMask (base ImageFilter)
const ParameterMetaData kBitmapMask_BitmapMask[] = {
    reg::String(L"PathToBitmapMask", L"", nullptr),
};
// The mask is given as a path to a bitmap and not as an input pin; the node has one image pin, for
// the picture to be masked.
const SectionMetaData kBitmapMaskSections[] = {
    reg::Section(L"BitmapMask", kBitmapMask_BitmapMask),
};

// ObjectInfoJoinInput
const ParameterMetaData kObjectInfoJoinInput_ObjectInfoJoinInput[] = {
    reg::String(L"Name", L"Input", nullptr),
};
// Describes one variable input of ObjectInfoJoin. As with OutlierReductionInput, the parameter
// Name and the variable pin in the pin table carry the same text and must be kept the same.
const SectionMetaData kObjectInfoJoinInputSections[] = {
    reg::Section(L"ObjectInfoJoinInput", kObjectInfoJoinInput_ObjectInfoJoinInput),
};

// ObjectInfoJoin (base TessaroNode)
const wchar_t* const kObjectInfoJoinRepeatable0Types[] = {L"ObjectInfoJoinInput"};
// This node has repeatable sections but no ordinary ones, and all its inputs come from here. With
// 0 as the lower limit, a node without inputs is a valid state that has to be expected.
RepeatableSectionMetaData kObjectInfoJoinRepeatables[] = {
    reg::Repeatable(L"ObjectInfoJoinInput", kObjectInfoJoinRepeatable0Types, 0, 10, 0, nullptr),
};

// DispatcherSettings
const ParameterMetaData kDispatcherSettings_DispatcherSettings[] = {
    reg::String(L"Barcode", L"BarcodeString", L"The barcode which triggers this switch position."),
};
// One entry is one switch position: a barcode and the output pin that belongs to it. The parameter
// name Barcode is also the name of the variable output pin of BarcodeDispatcher, so both must be
// changed together.
const SectionMetaData kDispatcherSettingsSections[] = {
    reg::Section(L"DispatcherSettings", kDispatcherSettings_DispatcherSettings),
};

// BarcodeDispatcher (base TessaroNode)
const ParameterMetaData kBarcodeDispatcher_BarcodeDispatcher[] = {
    reg::Int(L"BarcodePos", 0, 0, 64, L"Startposition of the barcode."),
    reg::Int(L"BarcodeDigits", 0, 0, 64, L"Total number of code digits."),
};
// Position and number of digits cut the relevant part out of the scanned code. The two default to
// 0, whereas RejectOnBarcode starts with one digit and doesn't accept fewer.
const SectionMetaData kBarcodeDispatcherSections[] = {
    reg::Section(L"BarcodeDispatcher", kBarcodeDispatcher_BarcodeDispatcher),
};
// The name refers to the class above, which is registered on its own before the dispatcher.
const wchar_t* const kBarcodeDispatcherRepeatable0Types[] = {L"DispatcherSettings"};
// Up to 128 barcodes can be told apart, each with its own output. A code that fits none of them
// has a fixed pin of its own, UnknownBarcode, which does not count towards the 128.
RepeatableSectionMetaData kBarcodeDispatcherRepeatables[] = {
    reg::Repeatable(L"DispatcherSettings", kBarcodeDispatcherRepeatable0Types, 0, 128, 0, nullptr),
};

// ChemicalLean
const ParameterMetaData kChemicalLean_CLParameters[] = {
    reg::Double(L"CLQuadraticCorrection", 0, -5, 5, nullptr),
    reg::Double(L"CLLinearCorrection", 1, -5, 5, nullptr),
    reg::Double(L"CLOffsetCorrection", 0, -100, 100, nullptr),
    reg::Double(L"WeightQuadraticAdj", 0, -1, 1, nullptr),
    reg::Double(L"WeightSlopeAdj", 1, -1000, 1000, nullptr),
    reg::Double(L"WeightOffsetAdj", 0, -1000, 1000, nullptr),
    reg::Choice(L"LogFormat", PT_Int, 2, kChoices16, nullptr),
};
// Despite its name this section belongs to a class that does not list TessaroNode as its base,
// which is why Verbose appears here. The limits MinCL and MaxCL default to 0 and 100, the ends of
// their range, so they exclude nothing until one of them is moved.
const ParameterMetaData kChemicalLean_Tessaro[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"RejectBank", 0, 0, 4, nullptr),
    reg::Double(L"MinCL", 0, 0, 100, nullptr),
    reg::Double(L"MaxCL", 100, 0, 100, nullptr),
    reg::Choice(L"CalibrationBody", PT_Int, 2, kChoices17, nullptr),
};
// The first of five result sections with the same keys. A key such as Enabled or PrintFontSize
// occurs in each of them, so a parameter can be identified only together with its section. Results
// are disabled by default, and PrintResult starts at 0, so a result has to be enabled and also
// given a figure to print. Print precision goes up to 16 places and is set apart from
// DecimalPlaces, which ends at 4.
const ParameterMetaData kChemicalLean_ChemicalLeanResult[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Name", L"CL", nullptr),
    reg::String(L"Unit", L"%", nullptr),
    reg::Int(L"DecimalPlaces", 0, 0, 4, nullptr),
    reg::Choice(L"PrintResult", PT_Int, 0, kChoices18, nullptr),
    reg::Int(L"PrintPriority", 0, 0, 2147483647, nullptr),
    reg::Choice(L"PrintName", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"PrintUnit", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"PrintDecimalPlaces", 0, 0, 16, nullptr),
    reg::Int(L"PrintFontSize", 20, 4, 999, nullptr),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices19, nullptr),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices20, nullptr),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices21, nullptr),
};
// Has the same layout as the chemical lean result and differs in the default name. A key added to
// one result section should be added to the others too if they are to remain alike.
const ParameterMetaData kChemicalLean_FatResult[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Name", L"Fat", nullptr),
    reg::String(L"Unit", L"%", nullptr),
    reg::Int(L"DecimalPlaces", 0, 0, 4, nullptr),
    reg::Choice(L"PrintResult", PT_Int, 0, kChoices18, nullptr),
    reg::Int(L"PrintPriority", 0, 0, 2147483647, nullptr),
    reg::Choice(L"PrintName", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"PrintUnit", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"PrintDecimalPlaces", 0, 0, 16, nullptr),
    reg::Int(L"PrintFontSize", 20, 4, 999, nullptr),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices19, nullptr),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices20, nullptr),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices21, nullptr),
};
// Unit is a choice between kg and lbs here, stored as 0 or 1, instead of the text used by the
// other results. Code that reads the unit as a string for all five sections would fail on this
// one.
const ParameterMetaData kChemicalLean_WeightResult[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Name", L"Weight", nullptr),
    reg::Choice(L"Unit", PT_Int, 0, kChoices22, nullptr),
    reg::Int(L"DecimalPlaces", 0, 0, 4, nullptr),
    reg::Choice(L"PrintResult", PT_Int, 0, kChoices18, nullptr),
    reg::Int(L"PrintPriority", 0, 0, 2147483647, nullptr),
    reg::Choice(L"PrintName", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"PrintUnit", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"PrintDecimalPlaces", 0, 0, 16, nullptr),
    reg::Int(L"PrintFontSize", 20, 4, 999, nullptr),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices19, nullptr),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices20, nullptr),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices21, nullptr),
};
// Water follows the general pattern with a text unit and a default of no decimal places, so a
// value such as 61.7 is shown as a whole number unless DecimalPlaces is raised.
const ParameterMetaData kChemicalLean_WaterResult[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Name", L"Water Content", nullptr),
    reg::String(L"Unit", L"%", nullptr),
    reg::Int(L"DecimalPlaces", 0, 0, 4, nullptr),
    reg::Choice(L"PrintResult", PT_Int, 0, kChoices18, nullptr),
    reg::Int(L"PrintPriority", 0, 0, 2147483647, nullptr),
    reg::Choice(L"PrintName", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"PrintUnit", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"PrintDecimalPlaces", 0, 0, 16, nullptr),
    reg::Int(L"PrintFontSize", 20, 4, 999, nullptr),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices19, nullptr),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices20, nullptr),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices21, nullptr),
};
// In addition to the common keys this section holds a slope and an intercept. Read as a straight
// line, the defaults give -0.1842 * x + 21.327, which is 21.327 for x = 0 and 17.643 for x = 20.
// Both accept any finite double, so neither the sign nor the size of the coefficients is
// restricted by the table.
const ParameterMetaData kChemicalLean_ProteinResult[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Name", L"Protein Content", nullptr),
    reg::String(L"Unit", L"%", nullptr),
    reg::Int(L"DecimalPlaces", 0, 0, 4, nullptr),
    reg::Choice(L"PrintResult", PT_Int, 0, kChoices18, nullptr),
    reg::Int(L"PrintPriority", 0, 0, 2147483647, nullptr),
    reg::Choice(L"PrintName", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"PrintUnit", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"PrintDecimalPlaces", 0, 0, 16, nullptr),
    reg::Int(L"PrintFontSize", 20, 4, 999, nullptr),
    reg::Double(L"ProteinSlope", -0.1842, -1.7976931348623157e+308, 1.7976931348623157e+308, nullptr),
    reg::Double(L"ProteinYIntercept", 21.327, -1.7976931348623157e+308, 1.7976931348623157e+308, nullptr),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices19, nullptr),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices20, nullptr),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices21, nullptr),
};
// The correction defaults are neutral when read as polynomial coefficients: 0 * x * x + 1 * x + 0
// returns x, so 20 stays 20, and the weight adjustment has the same 0, 1, 0 pattern. A linear
// correction of 0 would wipe out the measured value instead of leaving it alone. Each result has
// its own section, because the keys repeat and would clash within one.
const SectionMetaData kChemicalLeanSections[] = {
    reg::Section(L"CLParameters", kChemicalLean_CLParameters),
    reg::Section(L"Tessaro", kChemicalLean_Tessaro),
    reg::Section(L"ChemicalLeanResult", kChemicalLean_ChemicalLeanResult),
    reg::Section(L"FatResult", kChemicalLean_FatResult),
    reg::Section(L"WeightResult", kChemicalLean_WeightResult),
    reg::Section(L"WaterResult", kChemicalLean_WaterResult),
    reg::Section(L"ProteinResult", kChemicalLean_ProteinResult),
};

// GreaterThanLineAvg (base ImageFilter)
const ParameterMetaData kGreaterThanLineAvg_Threshold[] = {
    reg::Int(L"AverageOffset0PercentValue", 5000, -65535, 65535, nullptr),
    reg::Int(L"AverageOffset100PercentValue", -5000, -65535, 65535, nullptr),
    reg::Int(L"AverageOffset50PercentValue", 0, -65535, 65535, nullptr),
    reg::Int(L"MinAverage", 0, 0, 65535, nullptr),
    reg::Int(L"MaxAverage", 0, 0, 65535, nullptr),
};
// The offsets are signed, because the threshold may lie above or below the line average. They fall
// with the percentage: 5000, 0 and -5000. The middle default is the mean of the ends here, but it
// is entered separately and does not follow when an end is changed.
const SectionMetaData kGreaterThanLineAvgSections[] = {
    reg::Section(L"Threshold", kGreaterThanLineAvg_Threshold),
};

// AdaptiveEdgeFilterTemplates
const ParameterMetaData kAdaptiveEdgeFilterTemplates_AdaptiveEdgeFilterTemplates[] = {
    reg::Choice(L"EdgeFilterMode", PT_Int, 0, kChoices23, nullptr),
    reg::Int(L"MinThreshold Edge", 0, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold Edge", 0, 0, 65535, nullptr),
    reg::Int(L"MinWidth Edge", 1, 1, 25, nullptr),
    reg::Int(L"MaxWidth Edge", 1, 1, 25, nullptr),
    reg::Int(L"EdgeContrast to Background", 0, 0, 65535, nullptr),
    reg::Int(L"EdgeContrast to Product", 0, 0, 65535, nullptr),
    reg::Choice(L"DifferGradientDirections", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Noise Compensation", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Noise Removal", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Replacement of Eroded Pixel", PT_Int, 0, kChoices24, nullptr),
    reg::Int(L"Left", 0, 0, 65535, nullptr),
    reg::Int(L"Top", 0, 0, 65535, nullptr),
    reg::Int(L"Right", 65535, 0, 65535, nullptr),
    reg::Int(L"Bottom", 65535, 0, 65535, nullptr),
};
// Describes one edge template, of which AdaptiveTemplateFilter can hold several. The rectangle
// defaults to 0, 0, 65535, 65535 and so covers the whole picture until it is narrowed. Contrast is
// given twice, towards the background and towards the product, since an edge lies between the two.
// Parameter names contain spaces and are looked up as written.
const SectionMetaData kAdaptiveEdgeFilterTemplatesSections[] = {
    reg::Section(L"AdaptiveEdgeFilterTemplates", kAdaptiveEdgeFilterTemplates_AdaptiveEdgeFilterTemplates),
};

// AdaptiveTemplateFilter (base TessaroNode)
const ParameterMetaData kAdaptiveTemplateFilter_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Kept in a section of its own because it concerns images with two channels. It defaults to no,
// which leaves the high channel as it is.
const ParameterMetaData kAdaptiveTemplateFilter_DualEnergy[] = {
    reg::Choice(L"EraseHighChannel", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The first section is called ImageFilter although the class is derived from TessaroNode: the two
// switches are declared again under the section name that the ImageFilter class uses. The same
// arrangement is found in several template, carton and quad filters below.
const SectionMetaData kAdaptiveTemplateFilterSections[] = {
    reg::Section(L"ImageFilter", kAdaptiveTemplateFilter_ImageFilter),
    reg::Section(L"DualEnergy", kAdaptiveTemplateFilter_DualEnergy),
};
// The text must equal the class name in the registration, including the plural form: the class for
// one single entry is called AdaptiveEdgeFilterTemplates.
const wchar_t* const kAdaptiveTemplateFilterRepeatable0Types[] = {L"AdaptiveEdgeFilterTemplates"};
// At most 25 templates are allowed, and having none is valid. Each entry carries its own mode and
// rectangle, so several can work on the same edge in different areas.
RepeatableSectionMetaData kAdaptiveTemplateFilterRepeatables[] = {
    reg::Repeatable(L"AdaptiveEdgeFilterTemplates", kAdaptiveTemplateFilterRepeatable0Types, 0, 25, 0, nullptr),
};

// ChubFatOut (base ImageFilter)
const ParameterMetaData kChubFatOut_ChubFatOut[] = {
    reg::Double(L"RelThreshMinStop", -25, -100, 100, nullptr),
    reg::Double(L"RelThreshMaxStop", 25, -100, 100, nullptr),
    reg::Double(L"RelThresh50PercentValue", -3.5, -100, 100, nullptr),
    reg::Choice(L"UseRowLengthScaling", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Double(L"UpGreyValScalingFactor", 1, 0, 2, nullptr),
    reg::Double(L"DownGreyValScalingFactor", 1, 0, 2, nullptr),
    reg::Choice(L"WriteToFile: .\\ChubDump.txt", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The thresholds are relative and signed, within -100 to 100. The default at 50 percent is -3.5,
// not the 0 that lies halfway between -25 and 25. The last parameter is a plain yes/no switch
// whose name contains a path; the doubled backslash in the source yields a single one in the name,
// and editing that text renames the parameter without redirecting anything.
const SectionMetaData kChubFatOutSections[] = {
    reg::Section(L"ChubFatOut", kChubFatOut_ChubFatOut),
};

// EdgeDetect (base ImageFilter)
const ParameterMetaData kEdgeDetect_EdgeDetect[] = {
    reg::Int(L"MinThresholdMinStop", 1000, 0, 65535, nullptr),
    reg::Int(L"MinThresholdMaxStop", 65535, 0, 65535, nullptr),
    reg::Int(L"MinThreshold50PercentValue", 1200, 0, 65535, nullptr),
    reg::Int(L"MaxThresholdMinStop", 65535, 0, 65535, nullptr),
    reg::Int(L"MaxThresholdMaxStop", 65535, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold50PercentValue", 65535, 0, 65535, nullptr),
    reg::Int(L"ContrastMinStop", 0, 0, 65535, nullptr),
    reg::Int(L"ContrastMaxStop", 0, 0, 65535, nullptr),
    reg::Int(L"Contrast50PercentValue", 0, 0, 65535, nullptr),
    reg::Int(L"RadiusMinStop", 0, 0, 65535, nullptr),
    reg::Int(L"RadiusMaxStop", 0, 0, 65535, nullptr),
    reg::Int(L"Radius50PercentValue", 0, 0, 65535, nullptr),
    reg::Choice(L"IgnoreZeroNeighbours", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Four quantities, minimum threshold, maximum threshold, contrast and radius, each have three
// values for the lowest stop, the highest stop and 50 percent. They follow the same idea as the 0,
// 50 and 100 percent parameters of other nodes under different names, so a search for PercentValue
// finds only a third of them.
const SectionMetaData kEdgeDetectSections[] = {
    reg::Section(L"EdgeDetect", kEdgeDetect_EdgeDetect),
};

// SegmentationTemplate
const ParameterMetaData kSegmentationTemplate_SegmentationTemplate[] = {
    reg::Choice(L"SegmentationMode", PT_Int, 0, kChoices25, nullptr),
    reg::Int(L"EdgeWidth", 0, 0, 65535, nullptr),
    reg::Int(L"MinThresholdMinStop", 1000, 0, 65535, nullptr),
    reg::Int(L"MinThresholdMaxStop", 65535, 0, 65535, nullptr),
    reg::Int(L"MinThreshold50PercentValue", 1200, 0, 65535, nullptr),
    reg::Int(L"MaxThresholdMinStop", 65535, 0, 65535, nullptr),
    reg::Int(L"MaxThresholdMaxStop", 65535, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold50PercentValue", 65535, 0, 65535, nullptr),
    reg::Int(L"Left", 0, 0, 65535, nullptr),
    reg::Int(L"Top", 0, 0, 65535, nullptr),
    reg::Int(L"Right", 65535, 0, 65535, nullptr),
    reg::Int(L"Bottom", 65535, 0, 65535, nullptr),
};
// One segmentation area, with its side, edge width, thresholds and rectangle. The threshold names
// and defaults match those of EdgeDetect: the minimum runs from 1000 over 1200 to 65535, while the
// maximum stays at 65535 throughout. The default rectangle covers the full coordinate range.
const SectionMetaData kSegmentationTemplateSections[] = {
    reg::Section(L"SegmentationTemplate", kSegmentationTemplate_SegmentationTemplate),
};

// DynTemplateSegmentation (base TessaroNode)
const ParameterMetaData kDynTemplateSegmentation_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Contains just the two common switches, since everything that shapes the segmentation is held by
// the repeatable templates. Without at least one template the node has no thresholds at all.
const SectionMetaData kDynTemplateSegmentationSections[] = {
    reg::Section(L"ImageFilter", kDynTemplateSegmentation_ImageFilter),
};
// Refers to the class declared directly above. A new kind of template would need its own class and
// registration before its name could be added here.
const wchar_t* const kDynTemplateSegmentationRepeatable0Types[] = {L"SegmentationTemplate"};
// Allows 0 to 25 entries, the same limit as the other template filters, so that an area can be
// described for each side and for several parts of the picture.
RepeatableSectionMetaData kDynTemplateSegmentationRepeatables[] = {
    reg::Repeatable(L"SegmentationTemplate", kDynTemplateSegmentationRepeatable0Types, 0, 25, 0, nullptr),
};

// EdgeFilterTemplates
const ParameterMetaData kEdgeFilterTemplates_EdgeFilterTemplates[] = {
    reg::Choice(L"EdgeFilterMode", PT_Int, 0, kChoices23, nullptr),
    reg::Int(L"MinThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold", 65535, 0, 65535, nullptr),
    reg::Int(L"Number Of Filter Pixels", 1, 1, 25, nullptr),
    reg::Choice(L"Replacement of Eroded Pixel", PT_Int, 0, kChoices24, nullptr),
    reg::Int(L"Contrast", 65535, 0, 65535, nullptr),
    reg::Int(L"Left", 0, 0, 65535, nullptr),
    reg::Int(L"Top", 0, 0, 65535, nullptr),
    reg::Int(L"Right", 65535, 0, 65535, nullptr),
    reg::Int(L"Bottom", 65535, 0, 65535, nullptr),
};
// The plain counterpart of the adaptive edge templates: one threshold range, one contrast and a
// fixed number of filter pixels between 1 and 25, instead of a width range and two contrasts. The
// default threshold range is 0 to 65535, which takes in every 16-bit value.
const SectionMetaData kEdgeFilterTemplatesSections[] = {
    reg::Section(L"EdgeFilterTemplates", kEdgeFilterTemplates_EdgeFilterTemplates),
};

// BorderFilterTemplates
const ParameterMetaData kBorderFilterTemplates_BorderFilterTemplates[] = {
    reg::Choice(L"BorderFilterMode", PT_Int, 4, kChoices26, nullptr),
    reg::Int(L"MinThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"Number Of Filter Pixels", 1, 1, 25, nullptr),
    reg::Choice(L"Replacement of Eroded Pixel", PT_Int, 0, kChoices24, nullptr),
    reg::Int(L"Left", 0, 0, 65535, nullptr),
    reg::Int(L"Top", 0, 0, 65535, nullptr),
    reg::Int(L"Right", 65535, 0, 65535, nullptr),
    reg::Int(L"Bottom", 65535, 0, 65535, nullptr),
};
// The mode defaults to 4, North-Border, because kChoices26 has nothing below that. Apart from this
// the entries match the edge templates without the contrast, so code that handles both kinds can't
// rely on Contrast being there.
const SectionMetaData kBorderFilterTemplatesSections[] = {
    reg::Section(L"BorderFilterTemplates", kBorderFilterTemplates_BorderFilterTemplates),
};

// TemplateFilter (base TessaroNode)
const ParameterMetaData kTemplateFilter_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The same single switch is declared separately for each filter that offers it. Each class points
// to its own table, so a different default for one filter leaves the others untouched.
const ParameterMetaData kTemplateFilter_DualEnergy[] = {
    reg::Choice(L"EraseHighChannel", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Holds only settings that apply to the whole node; what happens at each edge or border is kept in
// the two kinds of repeatable templates below.
const SectionMetaData kTemplateFilterSections[] = {
    reg::Section(L"ImageFilter", kTemplateFilter_ImageFilter),
    reg::Section(L"DualEnergy", kTemplateFilter_DualEnergy),
};
// Edge and border templates have separate type lists, because each list belongs to one repeatable
// section. An edge template can therefore not be placed among the border templates.
const wchar_t* const kTemplateFilterRepeatable0Types[] = {L"EdgeFilterTemplates"};
const wchar_t* const kTemplateFilterRepeatable1Types[] = {L"BorderFilterTemplates"};
// Two independent repeatable sections, each with its own limit of 25, so a node can hold up to 50
// templates in all. The mode numbers of the two kinds don't overlap, 0 to 3 and 4 to 7, which
// keeps a mode unambiguous even where templates of both kinds are handled together.
RepeatableSectionMetaData kTemplateFilterRepeatables[] = {
    reg::Repeatable(L"EdgeFilterTemplates", kTemplateFilterRepeatable0Types, 0, 25, 0, nullptr),
    reg::Repeatable(L"BorderFilterTemplates", kTemplateFilterRepeatable1Types, 0, 25, 0, nullptr),
};

// FoldedCartonFilter (base TessaroNode)
const ParameterMetaData kFoldedCartonFilter_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Each side has a section with a threshold and a number of pixels. The side is part of the
// parameter name as well as of the section name, so the names stay unique within the class. Zero
// pixels, the default, is also the lowest value.
const ParameterMetaData kFoldedCartonFilter_North[] = {
    reg::Int(L"NorthFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"NorthFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kFoldedCartonFilter_South[] = {
    reg::Int(L"SouthFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"SouthFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kFoldedCartonFilter_West[] = {
    reg::Int(L"WestFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"WestFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kFoldedCartonFilter_East[] = {
    reg::Int(L"EastFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"EastFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kFoldedCartonFilter_DualEnergy[] = {
    reg::Choice(L"EraseHighChannel", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The sides are ordered North, South, West, East, as in the mode tables. MultiSidedBoxFilter
// repeats the four side sections with the same names and ranges and adds a background threshold,
// so compare both when a side parameter changes.
const SectionMetaData kFoldedCartonFilterSections[] = {
    reg::Section(L"ImageFilter", kFoldedCartonFilter_ImageFilter),
    reg::Section(L"North", kFoldedCartonFilter_North),
    reg::Section(L"South", kFoldedCartonFilter_South),
    reg::Section(L"West", kFoldedCartonFilter_West),
    reg::Section(L"East", kFoldedCartonFilter_East),
    reg::Section(L"DualEnergy", kFoldedCartonFilter_DualEnergy),
};

// MorphPeakFilter (base ImageFilter)
const ParameterMetaData kMorphPeakFilter_MorphPeakFilter[] = {
    reg::Int(L"MinThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"Contrast0PercentValue", 1000, 1, 65535, nullptr),
    reg::Int(L"Contrast100PercentValue", 65535, 1, 65535, nullptr),
    reg::Int(L"Contrast50PercentValue", 2000, 1, 65535, nullptr),
    reg::Int(L"Radius", 1, 1, 50, nullptr),
    reg::Int(L"NumPtPairs", 0, 0, 24, nullptr),
};
// Separate from the peak parameters because it decides what happens to the second channel. It is a
// yes/no switch, whereas MorphPeak and MorphVoid have a section of the same name that holds a
// channel mode.
const ParameterMetaData kMorphPeakFilter_DualEnergy[] = {
    reg::Choice(L"EraseHighChannel", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The contrasts rise with the percentage like those of DirectedMorphPeak, from 1000 over 2000 to
// 65535, and start at 1, so a contrast of zero can't be entered. Radius and number of point pairs
// are separate numbers here; DirectedMorphPeak packs both into one choice.
const SectionMetaData kMorphPeakFilterSections[] = {
    reg::Section(L"MorphPeakFilter", kMorphPeakFilter_MorphPeakFilter),
    reg::Section(L"DualEnergy", kMorphPeakFilter_DualEnergy),
};

// MultiSidedEdgeFilter (base TessaroNode)
const ParameterMetaData kMultiSidedEdgeFilter_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// One threshold for the background serves all four sides. It defaults to 0 here and to 65535 in
// MultiSidedBoxFilter, the opposite end of the same range, so the two nodes start out with
// contrary settings.
const ParameterMetaData kMultiSidedEdgeFilter_MultiSidedEdgeFilter[] = {
    reg::Int(L"BackgroundThreshold", 0, 0, 65535, nullptr),
};
// The pixel counts for the four sides are gathered in one section, since this filter has no
// threshold per side. The parameter names are the same as in the side sections of the box filter,
// but the section name differs and has to be part of any lookup.
const ParameterMetaData kMultiSidedEdgeFilter_Erase[] = {
    reg::Int(L"NorthFilterPixels", 0, 0, 65535, nullptr),
    reg::Int(L"SouthFilterPixels", 0, 0, 65535, nullptr),
    reg::Int(L"WestFilterPixels", 0, 0, 65535, nullptr),
    reg::Int(L"EastFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kMultiSidedEdgeFilter_DualEnergy[] = {
    reg::Choice(L"EraseHighChannel", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Splits the settings by purpose: common switches, detection of the background, amount to erase,
// and handling of the second channel.
const SectionMetaData kMultiSidedEdgeFilterSections[] = {
    reg::Section(L"ImageFilter", kMultiSidedEdgeFilter_ImageFilter),
    reg::Section(L"MultiSidedEdgeFilter", kMultiSidedEdgeFilter_MultiSidedEdgeFilter),
    reg::Section(L"Erase", kMultiSidedEdgeFilter_Erase),
    reg::Section(L"DualEnergy", kMultiSidedEdgeFilter_DualEnergy),
};

// MultiSidedBoxFilter (base TessaroNode)
const ParameterMetaData kMultiSidedBoxFilter_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The single background threshold comes on top of the thresholds of the individual sides below.
// Its default is the upper end of the range.
const ParameterMetaData kMultiSidedBoxFilter_MultiSidedBoxFilter[] = {
    reg::Int(L"BackgroundThreshold", 65535, 0, 65535, nullptr),
};
// With both values at 0 a side starts without any pixels to filter, so each side has to be set up
// on its own and a product can be filtered on one side alone.
const ParameterMetaData kMultiSidedBoxFilter_North[] = {
    reg::Int(L"NorthFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"NorthFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kMultiSidedBoxFilter_South[] = {
    reg::Int(L"SouthFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"SouthFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kMultiSidedBoxFilter_West[] = {
    reg::Int(L"WestFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"WestFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kMultiSidedBoxFilter_East[] = {
    reg::Int(L"EastFilterThreshold", 0, 0, 65535, nullptr),
    reg::Int(L"EastFilterPixels", 0, 0, 65535, nullptr),
};
const ParameterMetaData kMultiSidedBoxFilter_DualEnergy[] = {
    reg::Choice(L"EraseHighChannel", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Seven parts in place of the four of the edge filter: because every side has its own threshold,
// the common Erase section is replaced by one section per side.
const SectionMetaData kMultiSidedBoxFilterSections[] = {
    reg::Section(L"ImageFilter", kMultiSidedBoxFilter_ImageFilter),
    reg::Section(L"MultiSidedBoxFilter", kMultiSidedBoxFilter_MultiSidedBoxFilter),
    reg::Section(L"North", kMultiSidedBoxFilter_North),
    reg::Section(L"South", kMultiSidedBoxFilter_South),
    reg::Section(L"West", kMultiSidedBoxFilter_West),
    reg::Section(L"East", kMultiSidedBoxFilter_East),
    reg::Section(L"DualEnergy", kMultiSidedBoxFilter_DualEnergy),
};

// ResetOnInputSignal
const ParameterMetaData kResetOnInputSignal_ResetOnInputSignal[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"IOB Input Signal", PT_Int, 4, kChoices27, nullptr),
    reg::Choice(L"IOB Input Trigger", PT_Int, 0, kChoices28, nullptr),
};
// The signal is chosen by number, 4 being IOB X49, and the trigger by the direction of the change,
// 0 being from low to high. This node has no RejectBank, in contrast to the signal node that
// follows.
const SectionMetaData kResetOnInputSignalSections[] = {
    reg::Section(L"ResetOnInputSignal", kResetOnInputSignal_ResetOnInputSignal),
};

// RejectOnInputSignal
const ParameterMetaData kRejectOnInputSignal_RejectOnInputSignal[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"RejectBank", 0, 0, 4, nullptr),
    reg::Choice(L"IOB Input Signal", PT_Int, 4, kChoices27, nullptr),
    reg::Choice(L"IOB Input Polarity", PT_Int, 1, kChoices29, nullptr),
};
// Reacts to a level and not to an edge. The default polarity is 1, active high, so a signal that
// is low at rest does not reject. The default input is the same IOB X49 as for ResetOnInputSignal,
// and using both nodes with their defaults would tie them to one signal.
const SectionMetaData kRejectOnInputSignalSections[] = {
    reg::Section(L"RejectOnInputSignal", kRejectOnInputSignal_RejectOnInputSignal),
};

// RejectOnBarcode
const ParameterMetaData kRejectOnBarcode_RejectOnBarcode[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"RejectBank", 0, 0, 4, nullptr),
    reg::Choice(L"RejectEmptyBarcode", PT_Bool, 0, reg::kYesNo,
                L"When set to yes, products with empty barcodes will be rejected."),
    reg::String(L"Barcode", L"BarcodeString", L"The barcode(part) which triggers the rejecter."),
    reg::Int(L"BarcodePos", 0, 0, 64, nullptr),
    reg::Int(L"BarcodeDigits", 1, 1, 64, nullptr),
};
// The position counts from 0, and the number of digits is at least 1, so there is always something
// to compare. Empty barcodes have a separate switch, off by default, because no text comparison
// can describe them. The parameter Barcode is compared with a part of the code, as its description
// says, so its length should fit BarcodeDigits.
const SectionMetaData kRejectOnBarcodeSections[] = {
    reg::Section(L"RejectOnBarcode", kRejectOnBarcode_RejectOnBarcode),
};

// BottomMorphPeak (base TessaroNode)
const ParameterMetaData kBottomMorphPeak_BottomMorphPeak[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Outer and center contrast are set separately, and the center defaults are lower at every point:
// 4000, 1500 and 500 against 5000, 2500 and 1000. The contrasts fall as the percentage rises, so a
// higher percentage lets smaller differences count. All ranges start at 1, which keeps a contrast
// of zero from being entered.
const ParameterMetaData kBottomMorphPeak_BottomContaminants[] = {
    reg::Int(L"Radius", 2, 1, 50, nullptr),
    reg::Int(L"NumberOfContrasts", 1, 1, 3, nullptr),
    reg::Int(L"NumBottomPasses", 2, 1, 50, nullptr),
    reg::Choice(L"MorphMode", PT_Int, 0, kChoices30, nullptr),
    reg::Int(L"OuterContrast0PercentValue", 5000, 1, 65535, nullptr),
    reg::Int(L"OuterContrast100PercentValue", 1000, 1, 65535, nullptr),
    reg::Int(L"OuterContrast50PercentValue", 2500, 1, 65535, nullptr),
    reg::Int(L"CenterContrast0PercentValue", 4000, 1, 65535, nullptr),
    reg::Int(L"CenterContrast100PercentValue", 500, 1, 65535, nullptr),
    reg::Int(L"CenterContrast50PercentValue", 1500, 1, 65535, nullptr),
};
// The first section bears the class name and contains only the common switches; the actual
// settings are under BottomContaminants. QuadFilterV2 uses the name BottomMorphPeak as well, for a
// section with different contents, so a section name alone does not identify its class.
const SectionMetaData kBottomMorphPeakSections[] = {
    reg::Section(L"BottomMorphPeak", kBottomMorphPeak_BottomMorphPeak),
    reg::Section(L"BottomContaminants", kBottomMorphPeak_BottomContaminants),
};

// QuadFilterV2 (base TessaroNode)
const ParameterMetaData kQuadFilterV2_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The upper and lower curve of the bottom each have their own polynomial degree, from 2 to 20, and
// can be shifted by up to 10 in either direction. A polynomial of degree 8 has 9 coefficients and
// needs at least that many points to be determined, which the search distance of 35 leaves room
// for.
const ParameterMetaData kQuadFilterV2_BottomArea[] = {
    reg::Int(L"BottomSearchDistance", 35, 10, 100, nullptr),
    reg::Int(L"DegreeOfTopSidePolynomial", 8, 2, 20, nullptr),
    reg::Int(L"DegreeOfUnderSidePolynomial", 8, 2, 20, nullptr),
    reg::Int(L"MoveTopSidePolynom", 0, -10, 10, nullptr),
    reg::Int(L"MoveUnderSidePolynom", 0, -10, 10, nullptr),
};
// Similar to the node of the same name but with its own ranges: Radius ends at 10 instead of 50
// and defaults to 4. The contrasts fall from 65535 to 1000, and at 0 percent the value is the top
// of the range, which a 16-bit difference can hardly exceed.
const ParameterMetaData kQuadFilterV2_BottomMorphPeak[] = {
    reg::Int(L"Radius", 4, 1, 10, nullptr),
    reg::Int(L"Depth", 10, 1, 10, nullptr),
    reg::Int(L"Contrast0PercentValue", 65535, 1, 65535, nullptr),
    reg::Int(L"Contrast100PercentValue", 1000, 1, 65535, nullptr),
    reg::Int(L"Contrast50PercentValue", 5000, 1, 65535, nullptr),
    reg::Int(L"EraseBottomSidePixels", 0, 0, 50, nullptr),
};
// A section for one value: the horizontal position of the bottle neck, with the same name, default
// and range as in QuadFilter.
const ParameterMetaData kQuadFilterV2_BottleNeck[] = {
    reg::Int(L"BottleNeckXPos", 25, 0, 65535, nullptr),
};
// The side walls get a polynomial of higher degree than the bottom by default, 16 against 8.
// Raising the degree lets the curve follow the wall more closely but also makes it follow noise.
const ParameterMetaData kQuadFilterV2_SideWalls[] = {
    reg::Int(L"SideSearchDistance", 20, 3, 100, nullptr),
    reg::Int(L"DegreeOfPolynomial", 16, 2, 20, nullptr),
};
// Follows the parts of a container: bottom area, peaks in the bottom, neck and side walls. The
// five output pins of this node deliver the filtered image and separate pictures of the bottom
// stages.
const SectionMetaData kQuadFilterV2Sections[] = {
    reg::Section(L"ImageFilter", kQuadFilterV2_ImageFilter),
    reg::Section(L"BottomArea", kQuadFilterV2_BottomArea),
    reg::Section(L"BottomMorphPeak", kQuadFilterV2_BottomMorphPeak),
    reg::Section(L"BottleNeck", kQuadFilterV2_BottleNeck),
    reg::Section(L"SideWalls", kQuadFilterV2_SideWalls),
};

// AdditionalOutputs
const ParameterMetaData kAdditionalOutputs_AdditionalOutputs[] = {
    reg::String(L"Output Name", L"Additional Output", nullptr),
    reg::Choice(L"Optimization", PT_Int, 1, kChoices31, nullptr),
    reg::Int(L"MoveCurveToLeft", 0, -10, 10, nullptr),
    reg::Choice(L"ClipCurve", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"BottomAntiAliasing", PT_Bool, 0, reg::kYesNo, nullptr),
};
// One more output of QuadFilter with its own curve settings. Output Name is both a parameter here
// and the name of the variable pin in the pin table. The curve parameters repeat those of the
// BottomApprox section, with the same ranges and defaults, so an extra output starts out like the
// main one.
const SectionMetaData kAdditionalOutputsSections[] = {
    reg::Section(L"AdditionalOutputs", kAdditionalOutputs_AdditionalOutputs),
};

// QuadFilter (base TessaroNode)
const ParameterMetaData kQuadFilter_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Three contrasts for 0, 50 and 100 percent, falling from 10000 over 1000 to 0. The percent sign
// is part of the parameter name here, unlike the PercentValue suffix of other nodes. The lower
// limit is 0, where comparable contrasts elsewhere begin at 1.
const ParameterMetaData kQuadFilter_BottomArea[] = {
    reg::Int(L"BottomSearchXDim", 35, 10, 100, nullptr),
    reg::Int(L"BottomSearchReach", 1, 1, 15, nullptr),
    reg::Int(L"BottomShape0%Contrast", 10000, 0, 65535, nullptr),
    reg::Int(L"BottomShape50%Contrast", 1000, 0, 65535, nullptr),
    reg::Int(L"BottomShape100%Contrast", 0, 0, 65535, nullptr),
};
// The default approximates the bottom by a polynomial; 0 turns the approximation off. The curve
// can be shifted by -10 to 10, while the twin curve can lie up to 100 away on either side and
// matters only when TwinCurve is switched on.
const ParameterMetaData kQuadFilter_BottomApprox[] = {
    reg::Choice(L"Optimization", PT_Int, 1, kChoices31, nullptr),
    reg::Int(L"MoveCurveToLeft", 0, -10, 10, nullptr),
    reg::Choice(L"ClipCurve", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"BottomAntiAliasing", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"TwinCurve", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"TwinCurveDistance", 0, -100, 100, nullptr),
};
// Contains the neck position as in QuadFilterV2 and adds the number of pixels to erase at the
// screw top, which is 0 by default.
const ParameterMetaData kQuadFilter_BottleNeck[] = {
    reg::Int(L"BottleNeckXPos", 25, 0, 65535, nullptr),
    reg::Int(L"NumScrewTopPixelErase", 0, 0, 500, nullptr),
};
// The bottom has its own pixel count with a switch in front of it. NumPixelEraseBottom alone
// therefore isn't enough; PixelEraseBottomEnable has to be set to yes as well.
const ParameterMetaData kQuadFilter_SideWalls[] = {
    reg::Int(L"NumPixelErase", 0, 0, 50, nullptr),
    reg::Choice(L"PixelEraseBottomEnable", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"NumPixelEraseBottom", 0, 0, 50, nullptr),
};
// Settings of the main output, arranged by region. Further outputs are not described here but
// through the repeatable section that follows, each with its own approximation.
const SectionMetaData kQuadFilterSections[] = {
    reg::Section(L"ImageFilter", kQuadFilter_ImageFilter),
    reg::Section(L"BottomArea", kQuadFilter_BottomArea),
    reg::Section(L"BottomApprox", kQuadFilter_BottomApprox),
    reg::Section(L"BottleNeck", kQuadFilter_BottleNeck),
    reg::Section(L"SideWalls", kQuadFilter_SideWalls),
};
// Connects the node with the class AdditionalOutputs, whose name appears a second time as the
// section type of the variable output pin. The three places have to agree.
const wchar_t* const kQuadFilterRepeatable0Types[] = {L"AdditionalOutputs"};
// Up to 20 additional outputs can be added to the one fixed pin, so the node can have 21 outputs
// in total.
RepeatableSectionMetaData kQuadFilterRepeatables[] = {
    reg::Repeatable(L"AdditionalOutputs", kQuadFilterRepeatable0Types, 0, 20, 0, nullptr),
};

// JarFilter (base ImageFilter)
const ParameterMetaData kJarFilter_SideWalls[] = {
    reg::Int(L"MaxPixelErase", 1, 1, 65535, nullptr),
    reg::Int(L"SideBorderUpperThreshold", 40000, 1, 65535, nullptr),
    reg::Int(L"SideBorderLowerThreshold", 40000, 1, 65535, nullptr),
};
// Uses the name MaxPixelErase a second time; only the section tells it apart from the side wall
// value. Upper and lower threshold start at the same 40000, so there is no band between them until
// one of them is changed.
const ParameterMetaData kJarFilter_Bottom[] = {
    reg::Int(L"MaxPixelErase", 1, 1, 65535, nullptr),
    reg::Int(L"BottomBorderUpperThreshold", 40000, 1, 65535, nullptr),
    reg::Int(L"BottomBorderLowerThreshold", 40000, 1, 65535, nullptr),
};
// Derived from ImageFilter, which already provides the common switches, and so made up solely of
// the two regions.
const SectionMetaData kJarFilterSections[] = {
    reg::Section(L"SideWalls", kJarFilter_SideWalls),
    reg::Section(L"Bottom", kJarFilter_Bottom),
};

// AbsorbanceFilter (base TessaroNode)
const ParameterMetaData kAbsorbanceFilter_AbsorbanceFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"MatEnhancement", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Absorbance2Setting", PT_Int, 0, kChoices32, nullptr),
};
// MatEnhancement and Absorbance2Setting are separate, so the enhancement can be used while the
// second setting is off. Both are off by default.
const SectionMetaData kAbsorbanceFilterSections[] = {
    reg::Section(L"AbsorbanceFilter", kAbsorbanceFilter_AbsorbanceFilter),
};

// WeightLn (base WeightNode)
const ParameterMetaData kWeightLn_WeightCalculation[] = {
    reg::Double(L"WeightMyRho", 1.7976931348623157e+308, -1.7976931348623157e+308, 1.7976931348623157e+308, nullptr),
    reg::Double(L"WeightOffset", 0, -1.7976931348623157e+308, 1.7976931348623157e+308, nullptr),
    reg::Choice(L"ContainerWeightType", PT_Int, 1, kChoices33, nullptr),
};
// WeightMyRho starts at the largest finite double, its own upper limit, and not at 0 like the
// offset. A product of that number and any factor above 1 overflows to infinity, so it needs a
// real calibration value before it is used in a calculation. The class has no background threshold
// of its own; LabelObjects holds one in its WeightLnExtension section.
const SectionMetaData kWeightLnSections[] = {
    reg::Section(L"WeightCalculation", kWeightLn_WeightCalculation),
};

// Weight (base WeightNode)
const ParameterMetaData kWeight_WeightCalculation[] = {
    reg::Double(L"WeightM", 0, -1.7976931348623157e+308, 1.7976931348623157e+308, nullptr),
    reg::Double(L"WeightN", 0, -1.7976931348623157e+308, 1.7976931348623157e+308, nullptr),
    reg::Double(L"WeightOffset", 0, -1.7976931348623157e+308, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"BackgroundThreshold", 0, 0, 65535, nullptr),
    reg::Choice(L"ContainerWeightType", PT_Int, 1, kChoices33, nullptr),
};
// Differs from WeightLn in having two factors, WeightM and WeightN, and its own background
// threshold. Both factors default to 0 and need to be calibrated. The container weight is the
// default type in both classes.
const SectionMetaData kWeightSections[] = {
    reg::Section(L"WeightCalculation", kWeight_WeightCalculation),
};

// ObjectAnalyserFilter (base ObjectAnalyser)
const ParameterMetaData kObjectAnalyserFilter_ObjectAnalyserFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"NorthFilterPixels", 0, 0, 65535, nullptr),
    reg::Int(L"SouthFilterPixels", 0, 0, 65535, nullptr),
    reg::Int(L"EastFilterPixels", 0, 0, 65535, nullptr),
    reg::Int(L"WestFilterPixels", 0, 0, 65535, nullptr),
};
// Derived from ObjectAnalyser, whose conditions decide about the objects; this class adds the
// margins in pixels. East stands before West here, unlike in the other filters, so entries must be
// found by name and not by position. It offers EnableSetup but no DisabledOnRejects.
const SectionMetaData kObjectAnalyserFilterSections[] = {
    reg::Section(L"ObjectAnalyserFilter", kObjectAnalyserFilter_ObjectAnalyserFilter),
};

// ObjectAnalyser (base TessaroNode)
const ParameterMetaData kObjectAnalyser_ObjectAnalyser[] = {
    reg::Int(L"RejectBank", 0, 0, 3, nullptr),
    reg::Choice(L"UseGoodObjects", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Choice(L"RejectGoodSet", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Choice(L"RejectOnUnusedObjects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"RejectGoodObjects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"SuperLearnMode", PT_Int, 0, kChoices34, nullptr),
    reg::Choice(L"CreateObjectReasons", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"ObjectReasonIdx", 0, 0, 2147483647, nullptr),
};
// Extends a reject to the products before and after the current one. The two directions are
// independent and both off, so a reject affects one product by default.
const ParameterMetaData kObjectAnalyser_MultiObjectReject[] = {
    reg::Choice(L"RejectPreviousProduct", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"RejectNextProduct", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Writing to a file takes a switch and a path. The switch is off by default, so the path has no
// effect on its own.
const ParameterMetaData kObjectAnalyser_DumpToFile[] = {
    reg::Choice(L"EnableDump", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"DumpFile", L"", nullptr),
};
// By default good objects are used and a good set leads to a reject, which looks reversed at first
// sight: in this node the conditions describe what is searched for, so fulfilling them can be the
// reason to reject. Check UseGoodObjects and RejectGoodSet together before changing either.
const SectionMetaData kObjectAnalyserSections[] = {
    reg::Section(L"ObjectAnalyser", kObjectAnalyser_ObjectAnalyser),
    reg::Section(L"MultiObjectReject", kObjectAnalyser_MultiObjectReject),
    reg::Section(L"DumpToFile", kObjectAnalyser_DumpToFile),
};
// The three types belong to separate repeatable sections: results, conditions for a single object,
// and conditions for all objects of a picture taken together.
const wchar_t* const kObjectAnalyserRepeatable0Types[] = {L"Result"};
const wchar_t* const kObjectAnalyserRepeatable1Types[] = {L"ObjectCondition"};
const wchar_t* const kObjectAnalyserRepeatable2Types[] = {L"SetCondition"};
// Unlike the repeatable sections above, these require at least one entry each, so a node always
// has a result, an object condition and a set condition. Results have no upper limit, while
// conditions end at 64. The derived classes ObjectAnalyserFilter and WeightNode build on these
// sections.
RepeatableSectionMetaData kObjectAnalyserRepeatables[] = {
    reg::Repeatable(L"Result", kObjectAnalyserRepeatable0Types, 1, kNoLimit, 0, nullptr),
    reg::Repeatable(L"ObjectCondition", kObjectAnalyserRepeatable1Types, 1, 64, 0, nullptr),
    reg::Repeatable(L"SetCondition", kObjectAnalyserRepeatable2Types, 1, 64, 0, nullptr),
};

// ObjectCondition
const ParameterMetaData kObjectCondition_ObjectCondition[] = {
    reg::UInt(L"MinSize", 1, 1, 4294967295, nullptr),
    reg::UInt(L"MaxSize", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinLeft", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxLeft", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinRight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxRight", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinTop", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxTop", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinBottom", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxBottom", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinWidth", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxWidth", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinHeight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxHeight", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinGrayValueMin", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxGrayValueMin", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinGrayValueMax", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxGrayValueMax", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinGrayValueSum", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueSum", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinGrayValueAvg", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueAvg", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinGrayValueStdDev", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueStdDev", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinWeight", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxWeight", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinGrayValueMinHi", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxGrayValueMinHi", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinGrayValueMaxHi", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxGrayValueMaxHi", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinGrayValueSumHi", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueSumHi", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinGrayValueAvgHi", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueAvgHi", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinPorosity", 0, 0, 1, nullptr),
    reg::Double(L"MaxPorosity", 1, 0, 1, nullptr),
};
// The limits come in pairs and start wide open: the lower one at 0, the upper one at the largest
// value of its type, 4294967295 for unsigned integers and the largest finite double otherwise. A
// new condition therefore excludes practically nothing, and MinSize, which starts at 1, merely
// rules out empty objects. Names ending in Hi are for the high channel. Porosity is a fraction
// between 0 and 1.
const SectionMetaData kObjectConditionSections[] = {
    reg::Section(L"ObjectCondition", kObjectCondition_ObjectCondition),
};

// SetCondition
const ParameterMetaData kSetCondition_SetCondition[] = {
    reg::UInt(L"MinAllObjectsMinSize", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinSize", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxSize", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxSize", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsSumSize", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsSumSize", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsAvgSize", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgSize", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMinGrayValueSum", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMinGrayValueSum", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMaxGrayValueSum", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMaxGrayValueSum", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsSumGrayValueSum", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsSumGrayValueSum", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsAvgGrayValueSum", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgGrayValueSum", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinGrayValueMin", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinGrayValueMin", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxGrayValueMin", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxGrayValueMin", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsSumGrayValueMin", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsSumGrayValueMin", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsAvgGrayValueMin", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgGrayValueMin", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinGrayValueMax", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinGrayValueMax", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxGrayValueMax", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxGrayValueMax", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsSumGrayValueMax", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsSumGrayValueMax", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsAvgGrayValueMax", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgGrayValueMax", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMinGrayValueAvg", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMinGrayValueAvg", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMaxGrayValueAvg", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMaxGrayValueAvg", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsSumGrayValueAvg", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsSumGrayValueAvg", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsAvgGrayValueAvg", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgGrayValueAvg", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMinGrayValueStdDev", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMinGrayValueStdDev", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMaxGrayValueStdDev", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMaxGrayValueStdDev", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsSumGrayValueStdDev", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsSumGrayValueStdDev", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsAvgGrayValueStdDev", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgGrayValueStdDev", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinLeft", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinLeft", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxLeft", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxLeft", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsSumLeft", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsSumLeft", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsAvgLeft", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgLeft", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinRight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinRight", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxRight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxRight", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsSumRight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsSumRight", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsAvgRight", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgRight", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinTop", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinTop", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxTop", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxTop", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsSumTop", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsSumTop", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsAvgTop", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgTop", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinBottom", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinBottom", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxBottom", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxBottom", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsSumBottom", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsSumBottom", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsAvgBottom", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgBottom", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinWidth", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinWidth", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxWidth", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxWidth", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsSumWidth", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsSumWidth", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsAvgWidth", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgWidth", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsMinHeight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMinHeight", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsMaxHeight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsMaxHeight", 4294967295, 0, 4294967295, nullptr),
    reg::UInt(L"MinAllObjectsSumHeight", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsSumHeight", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsAvgHeight", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgHeight", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"MinAllObjectsCount", 0, 0, 4294967295, nullptr),
    reg::UInt(L"MaxAllObjectsCount", 4294967295, 0, 4294967295, nullptr),
    reg::Double(L"MinAllObjectsMinWeight", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMinWeight", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMaxWeight", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsMaxWeight", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsSumWeight", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsSumWeight", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsAvgWeight", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsAvgWeight", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsMinPorosity", 0, 0, 1, nullptr),
    reg::Double(L"MaxAllObjectsMinPorosity", 1, 0, 1, nullptr),
    reg::Double(L"MinAllObjectsMaxPorosity", 0, 0, 1, nullptr),
    reg::Double(L"MaxAllObjectsMaxPorosity", 1, 0, 1, nullptr),
    reg::Double(L"MinAllObjectsSumPorosity", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxAllObjectsSumPorosity", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinAllObjectsAvgPorosity", 0, 0, 1, nullptr),
    reg::Double(L"MaxAllObjectsAvgPorosity", 1, 0, 1, nullptr),
};
// Read the names from the outside in: the first Min or Max is the limit, the second word after
// AllObjects the statistic. For objects of size 10, 20 and 60 the minimum is 10, the maximum 60,
// the sum 90 and the average 30, so MinAllObjectsMaxSize = 50 is met by the 60. Sums of porosity
// go beyond 1, for example 0.6 + 0.7 = 1.3, hence the wide range there, while the other porosity
// figures stay within 0 to 1.
const SectionMetaData kSetConditionSections[] = {
    reg::Section(L"SetCondition", kSetCondition_SetCondition),
};

// LabelMaskOutputSettings
const ParameterMetaData kLabelMaskOutputSettings_LabelMaskOutputSettings[] = {
    reg::Choice(L"GeneratePositiveMask", PT_Bool, 1, reg::kYesNo, nullptr),
};
// Settings for the mask output of LabelObjects. A positive mask is the default, and switching it
// off is the way to get the inverse.
const SectionMetaData kLabelMaskOutputSettingsSections[] = {
    reg::Section(L"LabelMaskOutputSettings", kLabelMaskOutputSettings_LabelMaskOutputSettings),
};

// LabelObjects (base TessaroNode)
const ParameterMetaData kLabelObjects_LabelObjects[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"HorizontalInterObjectSpacing", 1, 0, 4096, nullptr),
    reg::Int(L"VerticalInterObjectSpacing", 1, 0, 4096, nullptr),
    reg::Int(L"MinSize", 1, 1, 2147483647, nullptr),
    reg::Int(L"MaxSize", 2147483647, 1, 2147483647, nullptr),
    reg::Int(L"MinLeft", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxLeft", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinRight", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxRight", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinTop", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxTop", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinBottom", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxBottom", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinWidth", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxWidth", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinHeight", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxHeight", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinGrayValueMin", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxGrayValueMin", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinGrayValueMax", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxGrayValueMax", 2147483647, 0, 2147483647, nullptr),
    reg::Double(L"MinGrayValueSum", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueSum", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinGrayValueAvg", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueAvg", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MinGrayValueStdDev", 0, 0, 1.7976931348623157e+308, nullptr),
    reg::Double(L"MaxGrayValueStdDev", 1.7976931348623157e+308, 0, 1.7976931348623157e+308, nullptr),
    reg::UInt(L"LabelMaxWidth", 4294967295, 2, 4294967295, nullptr),
    reg::UInt(L"LabelMaxHeight", 3072, 2, 3072, nullptr),
};
// A background threshold for the weight calculation, placed here because this node sees the image,
// whereas WeightLn receives an object list and has no such parameter. It has the same type and
// range as the one in the class Weight.
const ParameterMetaData kLabelObjects_WeightLnExtension[] = {
    reg::UInt(L"BackgroundThreshold", 0, 0, 65535, nullptr),
};
// Porosity is off by default. The porosity limits in ObjectCondition and SetCondition refer to a
// figure that depends on this switch, so turn it on before using them.
const ParameterMetaData kLabelObjects_Porosity[] = {
    reg::Choice(L"CalculatePorosity", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The limits here act while objects are being formed, before ObjectAnalyser applies its conditions
// to them, so an object dropped here never reaches the analysis. They are signed integers up to
// 2147483647, whereas the conditions use unsigned ones up to 4294967295. The default spacing of 1
// applies in both directions, and the label height defaults to its maximum of 3072.
const SectionMetaData kLabelObjectsSections[] = {
    reg::Section(L"LabelObjects", kLabelObjects_LabelObjects),
    reg::Section(L"WeightLnExtension", kLabelObjects_WeightLnExtension),
    reg::Section(L"Porosity", kLabelObjects_Porosity),
};
// The class named here is also the section type of the mask pin in the output table of this node.
const wchar_t* const kLabelObjectsRepeatable0Types[] = {L"LabelMaskOutputSettings"};
// Allows a single entry at most, which makes the mask an optional output: no entry, no mask; one
// entry, one mask. A second one is not possible.
RepeatableSectionMetaData kLabelObjectsRepeatables[] = {
    reg::Repeatable(L"LabelMaskOutputSettings", kLabelObjectsRepeatable0Types, 0, 1, 0, nullptr),
};

// MorphVoid (base ImageFilter)
const ParameterMetaData kMorphVoid_DualEnergy[] = {
    reg::Choice(L"Mode", PT_Int, 0, kChoices35, nullptr),
};
// Mode occurs twice in this class, as the channel mode in the DualEnergy section and as the pixel
// comparison here, so it has to be read together with its section. The comparison defaults to 1,
// single pixels. The contrasts fall from 65535 over 2000 to 100; the last is lower than the 1000
// of MorphPeak.
const ParameterMetaData kMorphVoid_MorphVoid[] = {
    reg::Int(L"MinThreshold", 100, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold", 65535, 0, 65535, nullptr),
    reg::Int(L"Radius", 2, 1, 50, nullptr),
    reg::Choice(L"Mode", PT_Int, 1, kChoices39, nullptr),
    reg::Int(L"NumberOfContrasts", 8, 1, 48, nullptr),
    reg::Int(L"Contrast0PercentValue", 65535, 1, 65535, nullptr),
    reg::Int(L"Contrast50PercentValue", 2000, 1, 65535, nullptr),
    reg::Int(L"Contrast100PercentValue", 100, 1, 65535, nullptr),
};
// The channel mode comes first and defaults to the low line alone. The void search itself is in
// the second section.
const SectionMetaData kMorphVoidSections[] = {
    reg::Section(L"DualEnergy", kMorphVoid_DualEnergy),
    reg::Section(L"MorphVoid", kMorphVoid_MorphVoid),
};

// MorphPeak (base ImageFilter)
const ParameterMetaData kMorphPeak_DualEnergy[] = {
    reg::Choice(L"Mode", PT_Int, 0, kChoices35, nullptr),
};
// Threshold and contrast parameters exist twice, once plain and once with the prefix MAT. The
// contrasts have equal defaults in both sets, but the minimum threshold is 1200 in one and 100 in
// the other. Although the class is named after peaks, PeakVoidMode can turn it into a search for
// voids. The number of contrasts goes up to 48, with 8 as the default.
const ParameterMetaData kMorphPeak_MorphPeak[] = {
    reg::Choice(L"PeakVoidMode", PT_Int, 1, kChoices9, nullptr),
    reg::Int(L"MinThreshold", 1200, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold", 65535, 0, 65535, nullptr),
    reg::Int(L"MATMinThreshold", 100, 0, 65535, nullptr),
    reg::Int(L"MATMaxThreshold", 65535, 0, 65535, nullptr),
    reg::Int(L"Radius", 2, 1, 50, nullptr),
    reg::Choice(L"Mode", PT_Int, 1, kChoices36, nullptr),
    reg::Int(L"NumberOfContrasts", 8, 1, 48, nullptr),
    reg::Int(L"Contrast0PercentValue", 65535, 1, 65535, nullptr),
    reg::Int(L"Contrast50PercentValue", 2000, 1, 65535, nullptr),
    reg::Int(L"Contrast100PercentValue", 1000, 1, 65535, nullptr),
    reg::Int(L"MATContrast0PercentValue", 65535, 1, 65535, nullptr),
    reg::Int(L"MATContrast50PercentValue", 2000, 1, 65535, nullptr),
    reg::Int(L"MATContrast100PercentValue", 1000, 1, 65535, nullptr),
};
// Both sections have a parameter called Mode with different tables: kChoices35 for the channels
// and kChoices36 for the pixel comparison. A 1 therefore means the high line in the first section
// and single pixels in the second.
const SectionMetaData kMorphPeakSections[] = {
    reg::Section(L"DualEnergy", kMorphPeak_DualEnergy),
    reg::Section(L"MorphPeak", kMorphPeak_MorphPeak),
};

// AdaptiveGreaterThan (base ImageFilter)
const ParameterMetaData kAdaptiveGreaterThan_AdaptiveGreaterThan[] = {
    reg::Choice(L"NumWindows", PT_Int, 1, kChoices37, nullptr),
    reg::Choice(L"Mode", PT_Int, 0, kChoices35, nullptr),
};
// The default of 1 uses a single window, which leaves the threshold uniform over the picture; 9
// and 25 divide it more finely. There is no threshold parameter, since the node derives it
// adaptively.
const SectionMetaData kAdaptiveGreaterThanSections[] = {
    reg::Section(L"AdaptiveGreaterThan", kAdaptiveGreaterThan_AdaptiveGreaterThan),
};

// GreaterThan (base ImageFilter)
const ParameterMetaData kGreaterThan_DualEnergy[] = {
    reg::Choice(L"Mode", PT_Int, 0, kChoices35, nullptr),
};
// Lower and upper threshold each have three values. With the defaults the lower one is 0 and the
// upper one 65535 at every percentage, so the whole 16-bit range passes and the node has no effect
// until a value is set. The entries are in the order 0, 100, 50.
const ParameterMetaData kGreaterThan_Threshold[] = {
    reg::Int(L"MinThreshold0PercentValue", 0, 0, 65535, nullptr),
    reg::Int(L"MinThreshold100PercentValue", 0, 0, 65535, nullptr),
    reg::Int(L"MinThreshold50PercentValue", 0, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold0PercentValue", 65535, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold100PercentValue", 65535, 0, 65535, nullptr),
    reg::Int(L"MaxThreshold50PercentValue", 65535, 0, 65535, nullptr),
};
// A second set with the same structure, ranges and defaults. The prefix keeps the names apart from
// the first set even if the section is ignored.
const ParameterMetaData kGreaterThan_MATThreshold[] = {
    reg::Int(L"MATMinThreshold0PercentValue", 0, 0, 65535, nullptr),
    reg::Int(L"MATMinThreshold100PercentValue", 0, 0, 65535, nullptr),
    reg::Int(L"MATMinThreshold50PercentValue", 0, 0, 65535, nullptr),
    reg::Int(L"MATMaxThreshold0PercentValue", 65535, 0, 65535, nullptr),
    reg::Int(L"MATMaxThreshold100PercentValue", 65535, 0, 65535, nullptr),
    reg::Int(L"MATMaxThreshold50PercentValue", 65535, 0, 65535, nullptr),
};
// The channel mode of the first section governs how the low and high line are combined: with 2
// both have to meet the condition, with 3 one of them is enough.
const SectionMetaData kGreaterThanSections[] = {
    reg::Section(L"DualEnergy", kGreaterThan_DualEnergy),
    reg::Section(L"Threshold", kGreaterThan_Threshold),
    reg::Section(L"MATThreshold", kGreaterThan_MATThreshold),
};

// Template
const ParameterMetaData kTemplate_Template[] = {
    reg::Int(L"Left", 0, 0, 65535, L"Left template position."),
    reg::Int(L"Top", 0, 0, 65535, L"Top template position."),
    reg::Int(L"Right", 65535, 0, 65535, L"Right template position."),
    reg::Int(L"Bottom", 65535, 0, 65535, L"Bottom template position."),
};
// A rectangle that restricts a filter to part of the picture. The defaults stretch over the full
// range from 0 to 65535 on both axes, so a freshly added template doesn't cut anything off.
const SectionMetaData kTemplateSections[] = {
    reg::Section(L"Template", kTemplate_Template),
};

// ImageFilter (base TessaroNode)
const ParameterMetaData kImageFilter_ImageFilter[] = {
    reg::Choice(L"EnableSetup", PT_Bool, 0, reg::kYesNo, L"Attention: Only use this parameter for setup!\n\nYes: An overlay image is generated.\nNo: No overlay image is generated.\nShould always be used when machine runs in real production."),
    reg::Choice(L"DisabledOnRejects", PT_Bool, 0, reg::kYesNo, L"Only process the image if it was not already rejected.\n\nYes: Save time and check if image was already rejected.\nNo: Always process the image.\n"),
};
// These two switches are shared by the classes that name ImageFilter as their base, which is why
// such classes do not list them again. Their descriptions contain line breaks as escape sequences
// and are the only detailed account of what the switches do, so they also help to understand the
// copies without description in other nodes.
const SectionMetaData kImageFilterSections[] = {
    reg::Section(L"ImageFilter", kImageFilter_ImageFilter),
};
// The class is called Template in the singular, while the section that holds the entries is called
// Templates. It is the one repeatable section in these tables whose name differs from its type, so
// don't use one for the other.
const wchar_t* const kImageFilterRepeatable0Types[] = {L"Template"};
// Up to 100 rectangles, more than the 25 of the specialized template filters. Classes based on
// ImageFilter can refer to them as well, because the base is given by name.
RepeatableSectionMetaData kImageFilterRepeatables[] = {
    reg::Repeatable(L"Templates", kImageFilterRepeatable0Types, 0, 100, 0, nullptr),
};

// WeightNode (base ObjectAnalyser)
const ParameterMetaData kWeightNode_FillerFeedback[] = {
    reg::Choice(L"FillerFeedbackEnabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::UInt(L"NumAverageSamples", 20, 0, 65535, nullptr),
    reg::UInt(L"NumNeutralSamples", 0, 0, 65535, nullptr),
    reg::Choice(L"PosFeedbackPort", PT_Int, 1, kChoices40, nullptr),
    reg::Choice(L"NegFeedbackPort", PT_Int, 2, kChoices40, nullptr),
    reg::Choice(L"PulseFactor", PT_Int, 10, kChoices38, nullptr),
    reg::Choice(L"IgnoreRejectLimits", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Feedback to a filler uses two outputs, one for each direction, with IOB X27 and IOB X31 as
// defaults; they have to be different terminals to be distinguishable. The pulse factor is in
// milliseconds, 10 by default. Averaging is over 20 samples, and 0 is within the range, so code
// that divides by this number has to take care of it.
const SectionMetaData kWeightNodeSections[] = {
    reg::Section(L"FillerFeedback", kWeightNode_FillerFeedback),
};
// The results of weight nodes have their own type, separate from the Result type that
// ObjectAnalyser lists.
const wchar_t* const kWeightNodeRepeatable0Types[] = {L"WeightResult"};
// No lower and no upper limit, in contrast to the Result section of ObjectAnalyser, which demands
// at least one entry.
RepeatableSectionMetaData kWeightNodeRepeatables[] = {
    reg::Repeatable(L"WeightResult", kWeightNodeRepeatable0Types, 0, kNoLimit, 0, nullptr),
};

// Pins of the node types.
const NodePinMetaData kStartNodeOutputs[] = {{L"View 1", L"ImageData", nullptr}, {L"View 2", L"ImageData", nullptr}, {L"View 3", L"ImageData", nullptr}, {L"View 4", L"ImageData", nullptr}};
// A pin consists of its name, the type of data it carries and, for a variable pin, the class of
// the repeatable section behind it. With nullptr the pin is fixed. The last entry stands for up to
// 10 pins, one per OutlierReductionInput section, and its text equals the parameter Name of that
// class.
const NodePinMetaData kOutlierReductionInputs[] = {{L"OutlierReduction Input Image", L"ImageData", nullptr}, {L"Input 1", L"ImageData", nullptr}, {L"Input 2", L"ImageData", nullptr}, {L"Name", L"ImageData", L"OutlierReductionInput"}};
const NodePinMetaData kOutlierReductionOutputs[] = {{L"OutlierReduction Output Image", L"ImageData", nullptr}};
const NodePinMetaData kKMeanInputs[] = {{L"K-Mean Input Image", L"ImageData", nullptr}};
const NodePinMetaData kKMeanOutputs[] = {{L"K-Mean Output Image", L"ImageData", nullptr}};
const NodePinMetaData kHistogramEqualizationInputs[] = {{L"HistogramEqualization Input Image", L"ImageData", nullptr}};
const NodePinMetaData kHistogramEqualizationOutputs[] = {{L"HistogramEqualization Output Image", L"ImageData", nullptr}};
const NodePinMetaData kDilateInputs[] = {{L"Dilate Input Image", L"ImageData", nullptr}};
const NodePinMetaData kDilateOutputs[] = {{L"Dilate Output Image", L"ImageData", nullptr}};
const NodePinMetaData kErodeInputs[] = {{L"Erode Input Image", L"ImageData", nullptr}};
const NodePinMetaData kErodeOutputs[] = {{L"Erode Output Image", L"ImageData", nullptr}};
// The two inputs are told apart by number. Keep their order, because it is the sole distinction
// between the minuend and subtrahend side in this table.
const NodePinMetaData kDifferenceInputs[] = {{L"Difference Input Image 1", L"ImageData", nullptr}, {L"Difference Input Image 2", L"ImageData", nullptr}};
const NodePinMetaData kDifferenceOutputs[] = {{L"Difference Output Image", L"ImageData", nullptr}};
const NodePinMetaData kMedianInputs[] = {{L"Median Input Image", L"ImageData", nullptr}};
const NodePinMetaData kMedianOutputs[] = {{L"Median Output Image", L"ImageData", nullptr}};
const NodePinMetaData kGaussInputs[] = {{L"Gauss Input Image", L"ImageData", nullptr}};
const NodePinMetaData kGaussOutputs[] = {{L"Gauss Output Image", L"ImageData", nullptr}};
const NodePinMetaData kWienerInputs[] = {{L"Wiener Input Image", L"ImageData", nullptr}};
const NodePinMetaData kWienerOutputs[] = {{L"Wiener Output Image", L"ImageData", nullptr}};
// ImageA and ImageB correspond to Input A and Input B in the labels of kChoices4 and kChoices5, so
// exchanging the pins would reverse subtraction, division and the AND NOT operations.
const NodePinMetaData kCombineNodeInputs[] = {{L"CombineNode Input ImageA", L"ImageData", nullptr}, {L"CombineNode Input ImageB", L"ImageData", nullptr}};
const NodePinMetaData kCombineNodeOutputs[] = {{L"CombineNode Output Image", L"ImageData", nullptr}};
const NodePinMetaData kAdvancedMaterialFilterInputs[] = {{L"AdvancedMaterialFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kAdvancedMaterialFilterOutputs[] = {{L"AdvancedMaterialFilter Output Image", L"ImageData", nullptr}};
// The arrow and the hint after it are part of the pin name and not a comment. Anything that finds
// this pin by name needs the complete text.
const NodePinMetaData kBilateralFilterInputs[] = {{L"BilateralFilter Input Image -> Connect to Input Image", L"ImageData", nullptr}};
const NodePinMetaData kBilateralFilterOutputs[] = {{L"BilateralFilter Output Image -> Connect to next operator", L"ImageData", nullptr}};
// Has an input but no matching output table: the trend is an end point of the graph and passes no
// image on.
const NodePinMetaData kChemicalLeanTrendInputs[] = {{L"ChemicalLeanTrend Input Image -> Connect to Input Image", L"ImageData", nullptr}};
const NodePinMetaData kSplitImageInputs[] = {{L"SplitImage Input Image -> Connect to Input Image", L"ImageData", nullptr}};
const NodePinMetaData kSplitImageOutputs[] = {{L"SplitImage Output Image -> Connect to CL", L"ImageData", nullptr}};
const NodePinMetaData kCrateRemovalInputs[] = {{L"CrateRemoval Input Image -> Connect to Input Image", L"ImageData", nullptr}};
const NodePinMetaData kCrateRemovalOutputs[] = {{L"CrateRemoval Output Image -> Connect to CL", L"ImageData", nullptr}};
const NodePinMetaData kBoneRemovalInputs[] = {{L"BoneRemoval Input Image", L"ImageData", nullptr}};
// Splits one image into two: the first pin carries the picture without bone, the second the bone.
// The order matters to anything that addresses outputs by index.
const NodePinMetaData kBoneRemovalOutputs[] = {{L"BoneRemoval No Bone Output Image", L"ImageData", nullptr}, {L"BoneRemoval Bone Output Image", L"ImageData", nullptr}};
const NodePinMetaData kEasyMatInputs[] = {{L"EasyMat Input Image", L"ImageData", nullptr}};
const NodePinMetaData kEasyMatOutputs[] = {{L"EasyMat Output Image", L"ImageData", nullptr}};
const NodePinMetaData kDirectedMorphPeakInputs[] = {{L"DirectedMorphPeak Input Image", L"ImageData", nullptr}};
const NodePinMetaData kDirectedMorphPeakOutputs[] = {{L"DirectedMorphPeak Output Image", L"ImageData", nullptr}};
const NodePinMetaData kAutoJarFilterInputs[] = {{L"AutoJarFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kAutoJarFilterOutputs[] = {{L"AutoJarFilter Output Image", L"ImageData", nullptr}};
// The names are plain, without the class name in front that the other filters have, so they are
// unique only together with the node type.
const NodePinMetaData kDiffusionFilterInputs[] = {{L"Input Image", L"ImageData", nullptr}};
const NodePinMetaData kDiffusionFilterOutputs[] = {{L"Output Image", L"ImageData", nullptr}};
const NodePinMetaData kKernelFilterInputs[] = {{L"KernelFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kKernelFilterOutputs[] = {{L"KernelFilter Output Image", L"ImageData", nullptr}};
// The name speaks of an image, but the data type is ObjectInfoList. The type decides what can
// sensibly be connected: the output of LabelObjects or ObjectInfoJoin, not that of an image
// filter.
const NodePinMetaData kGridLocatorInputs[] = {{L"GridLocator Input Image", L"ObjectInfoList", nullptr}};
const NodePinMetaData kBitmapMaskInputs[] = {{L"BitmapMask Input Image", L"ImageData", nullptr}};
const NodePinMetaData kBitmapMaskOutputs[] = {{L"BitmapMask Output Image", L"ImageData", nullptr}};
// The single entry describes all inputs, one per ObjectInfoJoinInput section, up to 10. There is
// no fixed input, so the node has no input pin until a section is added.
const NodePinMetaData kObjectInfoJoinInputs[] = {{L"Name", L"ObjectInfoList", L"ObjectInfoJoinInput"}};
const NodePinMetaData kObjectInfoJoinOutputs[] = {{L"ObjectInfoJoin Output", L"ObjectInfoList", nullptr}};
const NodePinMetaData kBarcodeDispatcherInputs[] = {{L"BarcodeDispatcher Input Image", L"ImageData", nullptr}};
// The fixed pin comes first and takes products whose code matches no entry. The second stands for
// one output per DispatcherSettings section, and its text equals the parameter Barcode of that
// class. With three barcodes set up, the node has 1 + 3 = 4 outputs.
const NodePinMetaData kBarcodeDispatcherOutputs[] = {{L"UnknownBarcode", L"ImageData", nullptr}, {L"Barcode", L"ImageData", L"DispatcherSettings"}};
const NodePinMetaData kChemicalLeanInputs[] = {{L"ChemicalLean Input Image", L"ImageData", nullptr}};
const NodePinMetaData kGreaterThanLineAvgInputs[] = {{L"GreaterThanLineAvg Input Image", L"ImageData", nullptr}};
const NodePinMetaData kGreaterThanLineAvgOutputs[] = {{L"GreaterThanLineAvg Output Image", L"ImageData", nullptr}};
const NodePinMetaData kAdaptiveTemplateFilterInputs[] = {{L"AdaptiveTemplateFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kAdaptiveTemplateFilterOutputs[] = {{L"AdaptiveTemplateFilter Output Image", L"ImageData", nullptr}};
const NodePinMetaData kChubFatOutInputs[] = {{L"ChubFatOut Input Image", L"ImageData", nullptr}};
const NodePinMetaData kChubFatOutOutputs[] = {{L"ChubFatOut Output Image", L"ImageData", nullptr}};
const NodePinMetaData kEdgeDetectInputs[] = {{L"EdgeDetect Input Image", L"ImageData", nullptr}};
const NodePinMetaData kEdgeDetectOutputs[] = {{L"EdgeDetect Output Image", L"ImageData", nullptr}};
const NodePinMetaData kDynTemplateSegmentationInputs[] = {{L"DynTemplateSegmentation Input Image", L"ImageData", nullptr}};
const NodePinMetaData kDynTemplateSegmentationOutputs[] = {{L"DynTemplateSegmentation Output Image", L"ImageData", nullptr}};
const NodePinMetaData kTemplateFilterInputs[] = {{L"TemplateFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kTemplateFilterOutputs[] = {{L"TemplateFilter Output Image", L"ImageData", nullptr}};
const NodePinMetaData kFoldedCartonFilterInputs[] = {{L"FoldedCartonFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kFoldedCartonFilterOutputs[] = {{L"FoldedCartonFilter Output Image", L"ImageData", nullptr}};
const NodePinMetaData kMorphPeakFilterInputs[] = {{L"MorphPeakFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kMorphPeakFilterOutputs[] = {{L"MorphPeakFilter Output Image", L"ImageData", nullptr}};
const NodePinMetaData kMultiSidedEdgeFilterInputs[] = {{L"MultiSidedEdgeFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kMultiSidedEdgeFilterOutputs[] = {{L"MultiSidedEdgeFilter Output Image", L"ImageData", nullptr}};
const NodePinMetaData kMultiSidedBoxFilterInputs[] = {{L"MultiSidedBoxFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kMultiSidedBoxFilterOutputs[] = {{L"MultiSidedBoxFilter Output Image", L"ImageData", nullptr}};
const NodePinMetaData kRejectOnInputSignalInputs[] = {{L"RejectOnInputSignal Input Image", L"ImageData", nullptr}};
const NodePinMetaData kRejectOnBarcodeInputs[] = {{L"RejectOnBarcode Input Image", L"ImageData", nullptr}};
const NodePinMetaData kBottomMorphPeakInputs[] = {{L"BottomMorphPeak Input Image", L"ImageData", nullptr}};
const NodePinMetaData kBottomMorphPeakOutputs[] = {{L"BottomMorphPeak Output Image", L"ImageData", nullptr}};
const NodePinMetaData kQuadFilterV2Inputs[] = {{L"QuadFilterV2 Input Image", L"ImageData", nullptr}};
// Besides the filtered image, four further pins give access to the stages of the bottom
// evaluation. They are fixed, unlike the extra outputs of QuadFilter, and need no section to
// appear.
const NodePinMetaData kQuadFilterV2Outputs[] = {{L"QuadFilterV2 Output Image", L"ImageData", nullptr}, {L"QuadFilterV2 Bottom Morph Peak", L"ImageData", nullptr}, {L"QuadFilterV2 Below Bottom", L"ImageData", nullptr}, {L"QuadFilterV2 Bottom Difference", L"ImageData", nullptr}, {L"QuadFilterV2 Underbottom Difference", L"ImageData", nullptr}};
const NodePinMetaData kQuadFilterInputs[] = {{L"QuadFilter Input Image", L"ImageData", nullptr}};
// One fixed output and a variable one for each AdditionalOutputs section. The text Output Name is
// the parameter of that class, not a caption.
const NodePinMetaData kQuadFilterOutputs[] = {{L"QuadFilter Output Image", L"ImageData", nullptr}, {L"Output Name", L"ImageData", L"AdditionalOutputs"}};
const NodePinMetaData kJarFilterInputs[] = {{L"JarFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kJarFilterOutputs[] = {{L"JarFilter Output Image", L"ImageData", nullptr}};
const NodePinMetaData kAbsorbanceFilterInputs[] = {{L"AbsorbanceFilter Input Image", L"ImageData", nullptr}};
const NodePinMetaData kAbsorbanceFilterOutputs[] = {{L"AbsorbanceFilter Output Image", L"ImageData", nullptr}};
// Again an object list under a name that mentions an image. The weight is worked out per object,
// so the image has to go through LabelObjects first.
const NodePinMetaData kWeightLnInputs[] = {{L"Weight Input Image", L"ObjectInfoList", nullptr}};
const NodePinMetaData kWeightInputs[] = {{L"Weight Input Image", L"ObjectInfoList", nullptr}};
// Takes the object list and the image together: the list says where the objects are, the image
// supplies the pixels to be separated. It is the one node in these tables with inputs of two
// different types.
const NodePinMetaData kObjectAnalyserFilterInputs[] = {{L"ObjectAnalyserFilter Input ObjectInfoList", L"ObjectInfoList", nullptr}, {L"ObjectAnalyserFilter Input Image", L"ImageData", nullptr}};
// The two pictures complement each other, the first without the objects and the second with
// nothing but the objects.
const NodePinMetaData kObjectAnalyserFilterOutputs[] = {{L"ObjectAnalyserFilter Output Image - without object(s)", L"ImageData", nullptr}, {L"ObjectAnalyserFilter Output Image - only object(s)", L"ImageData", nullptr}};
// Accepts an object list in spite of its name. Its subclass ObjectAnalyserFilter has a pin table
// of its own with the extra image input.
const NodePinMetaData kObjectAnalyserInputs[] = {{L"ObjectAnalyser Input Image", L"ObjectInfoList", nullptr}};
const NodePinMetaData kLabelObjectsInputs[] = {{L"LabelObjects Input Image", L"ImageData", nullptr}};
// The step from images to objects: besides ObjectInfoJoin, which merges lists, this is the only
// node that outputs an ObjectInfoList. The mask pin depends on a LabelMaskOutputSettings section,
// and since at most one is allowed, it exists once or not at all. Its text is a real caption,
// because that class has no parameter for a name.
const NodePinMetaData kLabelObjectsOutputs[] = {{L"LabelObjects Output (ObjectInfoList)", L"ObjectInfoList", nullptr}, {L"LabelObjects Output Mask", L"ImageData", L"LabelMaskOutputSettings"}};
const NodePinMetaData kMorphVoidInputs[] = {{L"MorphVoid Input Image", L"ImageData", nullptr}};
const NodePinMetaData kMorphVoidOutputs[] = {{L"MorphVoid Output Image", L"ImageData", nullptr}};
const NodePinMetaData kMorphPeakInputs[] = {{L"MorphPeak Input Image", L"ImageData", nullptr}};
const NodePinMetaData kMorphPeakOutputs[] = {{L"MorphPeak Output Image", L"ImageData", nullptr}};
const NodePinMetaData kAdaptiveGreaterThanInputs[] = {{L"AdaptiveGreaterThan Input Image", L"ImageData", nullptr}};
const NodePinMetaData kAdaptiveGreaterThanOutputs[] = {{L"AdaptiveGreaterThan Output Image", L"ImageData", nullptr}};
const NodePinMetaData kGreaterThanInputs[] = {{L"GreaterThan Input Image", L"ImageData", nullptr}};
const NodePinMetaData kGreaterThanOutputs[] = {{L"GreaterThan Output Image", L"ImageData", nullptr}};

} // namespace

// Hands the tables to the repository in two passes: first the parameters, sections and base class
// of every class, then the input and output pins of the node types. Both passes use the class name
// as key, so the spelling has to be the same in each. The tables have static storage, so the
// pointers passed here stay valid until the program ends. The counts come from std::size, which
// accepts arrays but no bare pointers and follows automatically when an entry is added.
void RegisterNodeTypes(MetaDataRepository& r) {
    // The arguments are the name, three pairs of pointer and count, and the base class. The first
    // pair holds the sections, the last the repeatable sections; the middle one is unused in every
    // call of this function. An absent table is passed as nullptr with 0, since std::size can't be
    // applied to nullptr.
    r.AddMetaData(L"TessaroNode", kTessaroNodeSections, std::size(kTessaroNodeSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"OutlierReductionInput", kOutlierReductionInputSections, std::size(kOutlierReductionInputSections), nullptr, 0, nullptr, 0, L"");
    // A class with repeatable sections fills the last pair as well. The class for its entries has
    // been added in the call before.
    r.AddMetaData(L"OutlierReduction", kOutlierReductionSections, std::size(kOutlierReductionSections), nullptr, 0, kOutlierReductionRepeatables, std::size(kOutlierReductionRepeatables), L"TessaroNode");
    r.AddMetaData(L"KMean", kKMeanSections, std::size(kKMeanSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"HistogramEqualization", kHistogramEqualizationSections, std::size(kHistogramEqualizationSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"Dilate", kDilateSections, std::size(kDilateSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"Erode", kErodeSections, std::size(kErodeSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"Difference", kDifferenceSections, std::size(kDifferenceSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"Median", kMedianSections, std::size(kMedianSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"Gauss", kGaussSections, std::size(kGaussSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"Wiener", kWienerSections, std::size(kWienerSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"CombineNode", kCombineNodeSections, std::size(kCombineNodeSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"AdvancedMaterialFilter", kAdvancedMaterialFilterSections, std::size(kAdvancedMaterialFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"BilateralFilter", kBilateralFilterSections, std::size(kBilateralFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"ChemicalLeanTrend", kChemicalLeanTrendSections, std::size(kChemicalLeanTrendSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"SplitImage", kSplitImageSections, std::size(kSplitImageSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"CrateRemoval", kCrateRemovalSections, std::size(kCrateRemovalSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"BoneRemoval", kBoneRemovalSections, std::size(kBoneRemovalSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"EasyMat", kEasyMatSections, std::size(kEasyMatSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    // The base ImageFilter is added only further down. It is passed as text, so nothing here
    // requires a base class to be registered before the classes derived from it.
    r.AddMetaData(L"DirectedMorphPeak", kDirectedMorphPeakSections, std::size(kDirectedMorphPeakSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"AutoJarFilter", kAutoJarFilterSections, std::size(kAutoJarFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"DiffusionFilter", kDiffusionFilterSections, std::size(kDiffusionFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"KernelFilter", kKernelFilterSections, std::size(kKernelFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    // Brings no parameters of its own. C++ has no arrays of length zero, so there is no empty
    // table to point to; what the class offers comes from its base.
    r.AddMetaData(L"Experimental02", nullptr, 0, nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"Experimental01", kExperimental01Sections, std::size(kExperimental01Sections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"GridLocator", kGridLocatorSections, std::size(kGridLocatorSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BitmapMask", kBitmapMaskSections, std::size(kBitmapMaskSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"ObjectInfoJoinInput", kObjectInfoJoinInputSections, std::size(kObjectInfoJoinInputSections), nullptr, 0, nullptr, 0, L"");
    // Has no ordinary sections, just repeatable ones, so the first pair is empty and the last one
    // is filled.
    r.AddMetaData(L"ObjectInfoJoin", nullptr, 0, nullptr, 0, kObjectInfoJoinRepeatables, std::size(kObjectInfoJoinRepeatables), L"TessaroNode");
    r.AddMetaData(L"DispatcherSettings", kDispatcherSettingsSections, std::size(kDispatcherSettingsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BarcodeDispatcher", kBarcodeDispatcherSections, std::size(kBarcodeDispatcherSections), nullptr, 0, kBarcodeDispatcherRepeatables, std::size(kBarcodeDispatcherRepeatables), L"TessaroNode");
    r.AddMetaData(L"ChemicalLean", kChemicalLeanSections, std::size(kChemicalLeanSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"GreaterThanLineAvg", kGreaterThanLineAvgSections, std::size(kGreaterThanLineAvgSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"AdaptiveEdgeFilterTemplates", kAdaptiveEdgeFilterTemplatesSections, std::size(kAdaptiveEdgeFilterTemplatesSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"AdaptiveTemplateFilter", kAdaptiveTemplateFilterSections, std::size(kAdaptiveTemplateFilterSections), nullptr, 0, kAdaptiveTemplateFilterRepeatables, std::size(kAdaptiveTemplateFilterRepeatables), L"TessaroNode");
    r.AddMetaData(L"ChubFatOut", kChubFatOutSections, std::size(kChubFatOutSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"EdgeDetect", kEdgeDetectSections, std::size(kEdgeDetectSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"SegmentationTemplate", kSegmentationTemplateSections, std::size(kSegmentationTemplateSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"DynTemplateSegmentation", kDynTemplateSegmentationSections, std::size(kDynTemplateSegmentationSections), nullptr, 0, kDynTemplateSegmentationRepeatables, std::size(kDynTemplateSegmentationRepeatables), L"TessaroNode");
    r.AddMetaData(L"EdgeFilterTemplates", kEdgeFilterTemplatesSections, std::size(kEdgeFilterTemplatesSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BorderFilterTemplates", kBorderFilterTemplatesSections, std::size(kBorderFilterTemplatesSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"TemplateFilter", kTemplateFilterSections, std::size(kTemplateFilterSections), nullptr, 0, kTemplateFilterRepeatables, std::size(kTemplateFilterRepeatables), L"TessaroNode");
    r.AddMetaData(L"FoldedCartonFilter", kFoldedCartonFilterSections, std::size(kFoldedCartonFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"MorphPeakFilter", kMorphPeakFilterSections, std::size(kMorphPeakFilterSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"MultiSidedEdgeFilter", kMultiSidedEdgeFilterSections, std::size(kMultiSidedEdgeFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"MultiSidedBoxFilter", kMultiSidedBoxFilterSections, std::size(kMultiSidedBoxFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"ResetOnInputSignal", kResetOnInputSignalSections, std::size(kResetOnInputSignalSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RejectOnInputSignal", kRejectOnInputSignalSections, std::size(kRejectOnInputSignalSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RejectOnBarcode", kRejectOnBarcodeSections, std::size(kRejectOnBarcodeSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BottomMorphPeak", kBottomMorphPeakSections, std::size(kBottomMorphPeakSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"QuadFilterV2", kQuadFilterV2Sections, std::size(kQuadFilterV2Sections), nullptr, 0, nullptr, 0, L"TessaroNode");
    r.AddMetaData(L"AdditionalOutputs", kAdditionalOutputsSections, std::size(kAdditionalOutputsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"QuadFilter", kQuadFilterSections, std::size(kQuadFilterSections), nullptr, 0, kQuadFilterRepeatables, std::size(kQuadFilterRepeatables), L"TessaroNode");
    r.AddMetaData(L"JarFilter", kJarFilterSections, std::size(kJarFilterSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"AbsorbanceFilter", kAbsorbanceFilterSections, std::size(kAbsorbanceFilterSections), nullptr, 0, nullptr, 0, L"TessaroNode");
    // The longest chain of base classes starts here: WeightLn, WeightNode, ObjectAnalyser,
    // TessaroNode. A change to the sections of ObjectAnalyser therefore also concerns the weight
    // nodes.
    r.AddMetaData(L"WeightLn", kWeightLnSections, std::size(kWeightLnSections), nullptr, 0, nullptr, 0, L"WeightNode");
    r.AddMetaData(L"Weight", kWeightSections, std::size(kWeightSections), nullptr, 0, nullptr, 0, L"WeightNode");
    r.AddMetaData(L"ObjectAnalyserFilter", kObjectAnalyserFilterSections, std::size(kObjectAnalyserFilterSections), nullptr, 0, nullptr, 0, L"ObjectAnalyser");
    r.AddMetaData(L"ObjectAnalyser", kObjectAnalyserSections, std::size(kObjectAnalyserSections), nullptr, 0, kObjectAnalyserRepeatables, std::size(kObjectAnalyserRepeatables), L"TessaroNode");
    r.AddMetaData(L"ObjectCondition", kObjectConditionSections, std::size(kObjectConditionSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"SetCondition", kSetConditionSections, std::size(kSetConditionSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"LabelMaskOutputSettings", kLabelMaskOutputSettingsSections, std::size(kLabelMaskOutputSettingsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"LabelObjects", kLabelObjectsSections, std::size(kLabelObjectsSections), nullptr, 0, kLabelObjectsRepeatables, std::size(kLabelObjectsRepeatables), L"TessaroNode");
    r.AddMetaData(L"MorphVoid", kMorphVoidSections, std::size(kMorphVoidSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"MorphPeak", kMorphPeakSections, std::size(kMorphPeakSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"AdaptiveGreaterThan", kAdaptiveGreaterThanSections, std::size(kAdaptiveGreaterThanSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"GreaterThan", kGreaterThanSections, std::size(kGreaterThanSections), nullptr, 0, nullptr, 0, L"ImageFilter");
    r.AddMetaData(L"Template", kTemplateSections, std::size(kTemplateSections), nullptr, 0, nullptr, 0, L"");
    // Base of the filters that do not list the common switches themselves. It has no pins in the
    // second pass, because each derived node declares its own.
    r.AddMetaData(L"ImageFilter", kImageFilterSections, std::size(kImageFilterSections), nullptr, 0, kImageFilterRepeatables, std::size(kImageFilterRepeatables), L"TessaroNode");
    // Like ImageFilter an intermediate class without pins; Weight and WeightLn are the node types
    // built on it.
    r.AddMetaData(L"WeightNode", kWeightNodeSections, std::size(kWeightNodeSections), nullptr, 0, kWeightNodeRepeatables, std::size(kWeightNodeRepeatables), L"ObjectAnalyser");
    // The second pass begins here. Inputs come before outputs, each as pointer and count. The
    // start node has no inputs, as it is the source of the graph, and offers four views as
    // separate image outputs. It appears in this pass alone and has no parameters registered
    // above.
    r.AddNodeMetaData(L"StartNode", nullptr, 0, kStartNodeOutputs, std::size(kStartNodeOutputs));
    r.AddNodeMetaData(L"OutlierReduction", kOutlierReductionInputs, std::size(kOutlierReductionInputs), kOutlierReductionOutputs, std::size(kOutlierReductionOutputs));
    r.AddNodeMetaData(L"KMean", kKMeanInputs, std::size(kKMeanInputs), kKMeanOutputs, std::size(kKMeanOutputs));
    r.AddNodeMetaData(L"HistogramEqualization", kHistogramEqualizationInputs, std::size(kHistogramEqualizationInputs), kHistogramEqualizationOutputs, std::size(kHistogramEqualizationOutputs));
    r.AddNodeMetaData(L"Dilate", kDilateInputs, std::size(kDilateInputs), kDilateOutputs, std::size(kDilateOutputs));
    r.AddNodeMetaData(L"Erode", kErodeInputs, std::size(kErodeInputs), kErodeOutputs, std::size(kErodeOutputs));
    r.AddNodeMetaData(L"Difference", kDifferenceInputs, std::size(kDifferenceInputs), kDifferenceOutputs, std::size(kDifferenceOutputs));
    r.AddNodeMetaData(L"Median", kMedianInputs, std::size(kMedianInputs), kMedianOutputs, std::size(kMedianOutputs));
    r.AddNodeMetaData(L"Gauss", kGaussInputs, std::size(kGaussInputs), kGaussOutputs, std::size(kGaussOutputs));
    r.AddNodeMetaData(L"Wiener", kWienerInputs, std::size(kWienerInputs), kWienerOutputs, std::size(kWienerOutputs));
    r.AddNodeMetaData(L"CombineNode", kCombineNodeInputs, std::size(kCombineNodeInputs), kCombineNodeOutputs, std::size(kCombineNodeOutputs));
    r.AddNodeMetaData(L"AdvancedMaterialFilter", kAdvancedMaterialFilterInputs, std::size(kAdvancedMaterialFilterInputs), kAdvancedMaterialFilterOutputs, std::size(kAdvancedMaterialFilterOutputs));
    r.AddNodeMetaData(L"BilateralFilter", kBilateralFilterInputs, std::size(kBilateralFilterInputs), kBilateralFilterOutputs, std::size(kBilateralFilterOutputs));
    // No outputs: an end point of the graph. The same form is used for GridLocator, ChemicalLean,
    // the two reject nodes, the weight nodes and ObjectAnalyser, which evaluate their input and
    // hand no data to a following node.
    r.AddNodeMetaData(L"ChemicalLeanTrend", kChemicalLeanTrendInputs, std::size(kChemicalLeanTrendInputs), nullptr, 0);
    r.AddNodeMetaData(L"SplitImage", kSplitImageInputs, std::size(kSplitImageInputs), kSplitImageOutputs, std::size(kSplitImageOutputs));
    r.AddNodeMetaData(L"CrateRemoval", kCrateRemovalInputs, std::size(kCrateRemovalInputs), kCrateRemovalOutputs, std::size(kCrateRemovalOutputs));
    r.AddNodeMetaData(L"BoneRemoval", kBoneRemovalInputs, std::size(kBoneRemovalInputs), kBoneRemovalOutputs, std::size(kBoneRemovalOutputs));
    r.AddNodeMetaData(L"EasyMat", kEasyMatInputs, std::size(kEasyMatInputs), kEasyMatOutputs, std::size(kEasyMatOutputs));
    r.AddNodeMetaData(L"DirectedMorphPeak", kDirectedMorphPeakInputs, std::size(kDirectedMorphPeakInputs), kDirectedMorphPeakOutputs, std::size(kDirectedMorphPeakOutputs));
    r.AddNodeMetaData(L"AutoJarFilter", kAutoJarFilterInputs, std::size(kAutoJarFilterInputs), kAutoJarFilterOutputs, std::size(kAutoJarFilterOutputs));
    r.AddNodeMetaData(L"DiffusionFilter", kDiffusionFilterInputs, std::size(kDiffusionFilterInputs), kDiffusionFilterOutputs, std::size(kDiffusionFilterOutputs));
    r.AddNodeMetaData(L"KernelFilter", kKernelFilterInputs, std::size(kKernelFilterInputs), kKernelFilterOutputs, std::size(kKernelFilterOutputs));
    r.AddNodeMetaData(L"GridLocator", kGridLocatorInputs, std::size(kGridLocatorInputs), nullptr, 0);
    r.AddNodeMetaData(L"BitmapMask", kBitmapMaskInputs, std::size(kBitmapMaskInputs), kBitmapMaskOutputs, std::size(kBitmapMaskOutputs));
    r.AddNodeMetaData(L"ObjectInfoJoin", kObjectInfoJoinInputs, std::size(kObjectInfoJoinInputs), kObjectInfoJoinOutputs, std::size(kObjectInfoJoinOutputs));
    r.AddNodeMetaData(L"BarcodeDispatcher", kBarcodeDispatcherInputs, std::size(kBarcodeDispatcherInputs), kBarcodeDispatcherOutputs, std::size(kBarcodeDispatcherOutputs));
    r.AddNodeMetaData(L"ChemicalLean", kChemicalLeanInputs, std::size(kChemicalLeanInputs), nullptr, 0);
    r.AddNodeMetaData(L"GreaterThanLineAvg", kGreaterThanLineAvgInputs, std::size(kGreaterThanLineAvgInputs), kGreaterThanLineAvgOutputs, std::size(kGreaterThanLineAvgOutputs));
    r.AddNodeMetaData(L"AdaptiveTemplateFilter", kAdaptiveTemplateFilterInputs, std::size(kAdaptiveTemplateFilterInputs), kAdaptiveTemplateFilterOutputs, std::size(kAdaptiveTemplateFilterOutputs));
    r.AddNodeMetaData(L"ChubFatOut", kChubFatOutInputs, std::size(kChubFatOutInputs), kChubFatOutOutputs, std::size(kChubFatOutOutputs));
    r.AddNodeMetaData(L"EdgeDetect", kEdgeDetectInputs, std::size(kEdgeDetectInputs), kEdgeDetectOutputs, std::size(kEdgeDetectOutputs));
    r.AddNodeMetaData(L"DynTemplateSegmentation", kDynTemplateSegmentationInputs, std::size(kDynTemplateSegmentationInputs), kDynTemplateSegmentationOutputs, std::size(kDynTemplateSegmentationOutputs));
    r.AddNodeMetaData(L"TemplateFilter", kTemplateFilterInputs, std::size(kTemplateFilterInputs), kTemplateFilterOutputs, std::size(kTemplateFilterOutputs));
    r.AddNodeMetaData(L"FoldedCartonFilter", kFoldedCartonFilterInputs, std::size(kFoldedCartonFilterInputs), kFoldedCartonFilterOutputs, std::size(kFoldedCartonFilterOutputs));
    r.AddNodeMetaData(L"MorphPeakFilter", kMorphPeakFilterInputs, std::size(kMorphPeakFilterInputs), kMorphPeakFilterOutputs, std::size(kMorphPeakFilterOutputs));
    r.AddNodeMetaData(L"MultiSidedEdgeFilter", kMultiSidedEdgeFilterInputs, std::size(kMultiSidedEdgeFilterInputs), kMultiSidedEdgeFilterOutputs, std::size(kMultiSidedEdgeFilterOutputs));
    r.AddNodeMetaData(L"MultiSidedBoxFilter", kMultiSidedBoxFilterInputs, std::size(kMultiSidedBoxFilterInputs), kMultiSidedBoxFilterOutputs, std::size(kMultiSidedBoxFilterOutputs));
    r.AddNodeMetaData(L"RejectOnInputSignal", kRejectOnInputSignalInputs, std::size(kRejectOnInputSignalInputs), nullptr, 0);
    r.AddNodeMetaData(L"RejectOnBarcode", kRejectOnBarcodeInputs, std::size(kRejectOnBarcodeInputs), nullptr, 0);
    r.AddNodeMetaData(L"BottomMorphPeak", kBottomMorphPeakInputs, std::size(kBottomMorphPeakInputs), kBottomMorphPeakOutputs, std::size(kBottomMorphPeakOutputs));
    r.AddNodeMetaData(L"QuadFilterV2", kQuadFilterV2Inputs, std::size(kQuadFilterV2Inputs), kQuadFilterV2Outputs, std::size(kQuadFilterV2Outputs));
    r.AddNodeMetaData(L"QuadFilter", kQuadFilterInputs, std::size(kQuadFilterInputs), kQuadFilterOutputs, std::size(kQuadFilterOutputs));
    r.AddNodeMetaData(L"JarFilter", kJarFilterInputs, std::size(kJarFilterInputs), kJarFilterOutputs, std::size(kJarFilterOutputs));
    r.AddNodeMetaData(L"AbsorbanceFilter", kAbsorbanceFilterInputs, std::size(kAbsorbanceFilterInputs), kAbsorbanceFilterOutputs, std::size(kAbsorbanceFilterOutputs));
    r.AddNodeMetaData(L"WeightLn", kWeightLnInputs, std::size(kWeightLnInputs), nullptr, 0);
    r.AddNodeMetaData(L"Weight", kWeightInputs, std::size(kWeightInputs), nullptr, 0);
    // The subclass has outputs although its base ObjectAnalyser has none, so the pins have to be
    // given for each node type and can't be taken from the base class name in the first pass.
    r.AddNodeMetaData(L"ObjectAnalyserFilter", kObjectAnalyserFilterInputs, std::size(kObjectAnalyserFilterInputs), kObjectAnalyserFilterOutputs, std::size(kObjectAnalyserFilterOutputs));
    r.AddNodeMetaData(L"ObjectAnalyser", kObjectAnalyserInputs, std::size(kObjectAnalyserInputs), nullptr, 0);
    r.AddNodeMetaData(L"LabelObjects", kLabelObjectsInputs, std::size(kLabelObjectsInputs), kLabelObjectsOutputs, std::size(kLabelObjectsOutputs));
    r.AddNodeMetaData(L"MorphVoid", kMorphVoidInputs, std::size(kMorphVoidInputs), kMorphVoidOutputs, std::size(kMorphVoidOutputs));
    r.AddNodeMetaData(L"MorphPeak", kMorphPeakInputs, std::size(kMorphPeakInputs), kMorphPeakOutputs, std::size(kMorphPeakOutputs));
    r.AddNodeMetaData(L"AdaptiveGreaterThan", kAdaptiveGreaterThanInputs, std::size(kAdaptiveGreaterThanInputs), kAdaptiveGreaterThanOutputs, std::size(kAdaptiveGreaterThanOutputs));
    r.AddNodeMetaData(L"GreaterThan", kGreaterThanInputs, std::size(kGreaterThanInputs), kGreaterThanOutputs, std::size(kGreaterThanOutputs));
    // A node type without any pins, registered under a fixed name. Nothing can be connected to it,
    // and it has no parameters either.
    r.AddNodeMetaData(L"Unknown", nullptr, 0, nullptr, 0);
}
