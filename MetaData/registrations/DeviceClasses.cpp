// Registrations of the machine file and its device files, reject systems, setup switches,
// barcode readers, customer links, marquees, printers, plant exports and GUI settings.
#include <iterator>

#include "MetaData/registrations/RegistrationHelpers.h"

namespace {

// Builds the metadata tables for devices, plant links and the GUI, and passes them to the
// repository in RegisterDeviceClasses, layered as in CoreClasses.cpp from values to parameters,
// sections and classes. The two files refer to each other by class name: a Setup may hold a
// BarcodeSwitch from here, whose Product list leads back to the core Product. Both registration
// functions therefore have to fill one repository. Value tables that look alike can number the
// same connector differently, X27 being 1 in this first table and 0 in kChoices4, so they must not
// be swapped.
const EnumValueMetaData kChoices1[] = {{L"None", 0}, {L"IOB X27", 1}, {L"IOB X31", 2}, {L"IOB X34", 3}, {L"IOB X36", 4}};
const EnumValueMetaData kChoices2[] = {{L"Daily", 0}, {L"Weekly", 1}};
const EnumValueMetaData kChoices3[] = {{L"Counters", 0}, {L"Ratios", 1}, {L"Toggle", 2}};
// The same four outputs as in kChoices1, but counted from 0 and without a "None" entry: X31 is 1
// here and 2 there. The CustomOutput section that uses it has its own Enabled switch, so it can do
// without "None".
const EnumValueMetaData kChoices4[] = {{L"IOB X27", 0}, {L"IOB X31", 1}, {L"IOB X34", 2}, {L"IOB X36", 3}};
// The number is the rate itself, which also equals the Win32 CBR_ constants, so it can go into a
// port setup without a lookup. This list ends at 115200, while kChoices10 and kChoices24 go on to
// 256000.
const EnumValueMetaData kChoices5[] = {{L"110 Baud", 110}, {L"300 Baud", 300}, {L"600 Baud", 600}, {L"1200 Baud", 1200}, {L"2400 Baud", 2400}, {L"4800 Baud", 4800}, {L"9600 Baud", 9600}, {L"14400 Baud", 14400}, {L"19200 Baud", 19200}, {L"38400 Baud", 38400}, {L"56000 Baud", 56000}, {L"57600 Baud", 57600}, {L"115200 Baud", 115200}};
const EnumValueMetaData kChoices6[] = {{L"5 Bits", 5}, {L"6 Bits", 6}, {L"7 Bits", 7}, {L"8 Bits", 8}};
// The numbers agree with the Win32 constants from NOPARITY (0) to SPACEPARITY (4), so reordering
// them would select a different parity on the port.
const EnumValueMetaData kChoices7[] = {{L"No Parity", 0}, {L"Odd Parity", 1}, {L"Even Parity", 2}, {L"Mark Parity", 3}, {L"Space Parity", 4}};
// The values are codes and not bit counts: 0 is one stop bit, 1 is one and a half, 2 is two, as in
// Win32. The default 0 used by the serial classes therefore means one stop bit, not none.
const EnumValueMetaData kChoices8[] = {{L"1 Stop-Bit", 0}, {L"1.5 Stop-Bits", 1}, {L"2 Stop-Bits", 2}};
// The value is the port number itself, from 1 to 32, the same range that the classes with a plain
// reg::Int port use. On Windows a port above COM9 has to be opened with the device prefix, as in
// \\.\COM10, so appending the number to "COM" is not enough for the upper entries.
const EnumValueMetaData kChoices9[] = {{L"COM 1", 1}, {L"COM 2", 2}, {L"COM 3", 3}, {L"COM 4", 4}, {L"COM 5", 5}, {L"COM 6", 6}, {L"COM 7", 7}, {L"COM 8", 8}, {L"COM 9", 9}, {L"COM 10", 10}, {L"COM 11", 11}, {L"COM 12", 12}, {L"COM 13", 13}, {L"COM 14", 14}, {L"COM 15", 15}, {L"COM 16", 16}, {L"COM 17", 17}, {L"COM 18", 18}, {L"COM 19", 19}, {L"COM 20", 20}, {L"COM 21", 21}, {L"COM 22", 22}, {L"COM 23", 23}, {L"COM 24", 24}, {L"COM 25", 25}, {L"COM 26", 26}, {L"COM 27", 27}, {L"COM 28", 28}, {L"COM 29", 29}, {L"COM 30", 30}, {L"COM 31", 31}, {L"COM 32", 32}};
// The rates of kChoices5 plus 128000 and 256000. Among the serial classes that have a
// CommunicationParameters section, only the barcode reader offers these two.
const EnumValueMetaData kChoices10[] = {{L"110 Baud", 110}, {L"300 Baud", 300}, {L"600 Baud", 600}, {L"1200 Baud", 1200}, {L"2400 Baud", 2400}, {L"4800 Baud", 4800}, {L"9600 Baud", 9600}, {L"14400 Baud", 14400}, {L"19200 Baud", 19200}, {L"38400 Baud", 38400}, {L"56000 Baud", 56000}, {L"57600 Baud", 57600}, {L"115200 Baud", 115200}, {L"128000 Baud", 128000}, {L"256000 Baud", 256000}};
// Even is listed before Odd but keeps the value 2, so the numbers still agree with kChoices7.
// Renumbering the rows by position would swap the two parities.
const EnumValueMetaData kChoices11[] = {{L"No Parity", 0}, {L"Even", 2}, {L"Odd", 1}, {L"Mark", 3}, {L"Space", 4}};
const EnumValueMetaData kChoices12[] = {{L"1 Stop Bit", 0}, {L"1.5 Stop Bits", 1}, {L"2 Stop Bits", 2}};
// The values start at 1, so 0 is not a valid type. The default in BoxDetectBank is 1, Empty
// Package.
const EnumValueMetaData kChoices13[] = {{L"Empty Package", 1}, {L"Secondary Check", 2}};
// 0 means no box detect output, and 1 to 8 are the same outputs as in kChoices15, so the two can
// be compared directly. The connectors count down as the outputs count up: reject n sits on X(13 -
// n), which puts reject 3 on X10.
const EnumValueMetaData kChoices14[] = {{L"Do not use box detect", 0}, {L"IOB Reject 1 (X12)", 1}, {L"IOB Reject 2 (X11)", 2}, {L"IOB Reject 3 (X10)", 3}, {L"IOB Reject 4 (X9)", 4}, {L"IOB Reject 5 (X8)", 5}, {L"IOB Reject 6 (X7)", 6}, {L"IOB Reject 7 (X6)", 7}, {L"IOB Reject 8 (X5)", 8}};
// The numbers form three runs: 1 to 8 on the IO board, 10 to 41 on extension A and 42 to 73 on
// extension B, with 9 left out. Output n of A is 9 + n and output n of B is 41 + n, so Ext B
// Reject 5 is 46. Code that derives board and pin from the value has to allow for the missing 9.
const EnumValueMetaData kChoices15[] = {{L"IOB Reject 1 (X12)", 1}, {L"IOB Reject 2 (X11)", 2}, {L"IOB Reject 3 (X10)", 3}, {L"IOB Reject 4 (X9)", 4}, {L"IOB Reject 5 (X8)", 5}, {L"IOB Reject 6 (X7)", 6}, {L"IOB Reject 7 (X6)", 7}, {L"IOB Reject 8 (X5)", 8}, {L"Ext A Reject 1 (Out 1)", 10}, {L"Ext A Reject 2 (Out 2)", 11}, {L"Ext A Reject 3 (Out 3)", 12}, {L"Ext A Reject 4 (Out 4)", 13}, {L"Ext A Reject 5 (Out 5)", 14}, {L"Ext A Reject 6 (Out 6)", 15}, {L"Ext A Reject 7 (Out 7)", 16}, {L"Ext A Reject 8 (Out 8)", 17}, {L"Ext A Reject 9 (Out 9)", 18}, {L"Ext A Reject 10 (Out 10)", 19}, {L"Ext A Reject 11 (Out 11)", 20}, {L"Ext A Reject 12 (Out 12)", 21}, {L"Ext A Reject 13 (Out 13)", 22}, {L"Ext A Reject 14 (Out 14)", 23}, {L"Ext A Reject 15 (Out 15)", 24}, {L"Ext A Reject 16 (Out 16)", 25}, {L"Ext A Reject 17 (Out 17)", 26}, {L"Ext A Reject 18 (Out 18)", 27}, {L"Ext A Reject 19 (Out 19)", 28}, {L"Ext A Reject 20 (Out 20)", 29}, {L"Ext A Reject 21 (Out 21)", 30}, {L"Ext A Reject 22 (Out 22)", 31}, {L"Ext A Reject 23 (Out 23)", 32}, {L"Ext A Reject 24 (Out 24)", 33}, {L"Ext A Reject 25 (Out 25)", 34}, {L"Ext A Reject 26 (Out 26)", 35}, {L"Ext A Reject 27 (Out 27)", 36}, {L"Ext A Reject 28 (Out 28)", 37}, {L"Ext A Reject 29 (Out 29)", 38}, {L"Ext A Reject 30 (Out 30)", 39}, {L"Ext A Reject 31 (Out 31)", 40}, {L"Ext A Reject 32 (Out 32)", 41}, {L"Ext B Reject 1 (Out 1)", 42}, {L"Ext B Reject 2 (Out 2)", 43}, {L"Ext B Reject 3 (Out 3)", 44}, {L"Ext B Reject 4 (Out 4)", 45}, {L"Ext B Reject 5 (Out 5)", 46}, {L"Ext B Reject 6 (Out 6)", 47}, {L"Ext B Reject 7 (Out 7)", 48}, {L"Ext B Reject 8 (Out 8)", 49}, {L"Ext B Reject 9 (Out 9)", 50}, {L"Ext B Reject 10 (Out 10)", 51}, {L"Ext B Reject 11 (Out 11)", 52}, {L"Ext B Reject 12 (Out 12)", 53}, {L"Ext B Reject 13 (Out 13)", 54}, {L"Ext B Reject 14 (Out 14)", 55}, {L"Ext B Reject 15 (Out 15)", 56}, {L"Ext B Reject 16 (Out 16)", 57}, {L"Ext B Reject 17 (Out 17)", 58}, {L"Ext B Reject 18 (Out 18)", 59}, {L"Ext B Reject 19 (Out 19)", 60}, {L"Ext B Reject 20 (Out 20)", 61}, {L"Ext B Reject 21 (Out 21)", 62}, {L"Ext B Reject 22 (Out 22)", 63}, {L"Ext B Reject 23 (Out 23)", 64}, {L"Ext B Reject 24 (Out 24)", 65}, {L"Ext B Reject 25 (Out 25)", 66}, {L"Ext B Reject 26 (Out 26)", 67}, {L"Ext B Reject 27 (Out 27)", 68}, {L"Ext B Reject 28 (Out 28)", 69}, {L"Ext B Reject 29 (Out 29)", 70}, {L"Ext B Reject 30 (Out 30)", 71}, {L"Ext B Reject 31 (Out 31)", 72}, {L"Ext B Reject 32 (Out 32)", 73}};
const EnumValueMetaData kChoices16[] = {{L"BeltSpeedEncoder based", 0}, {L"Line based", 1}};
// Offers only the first four board outputs, numbered as in kChoices15, and adds 0 for a diverter
// that is switched off.
const EnumValueMetaData kChoices17[] = {{L"FolvaneRejecter disabled", 0}, {L"IOB Reject 1 (X12)", 1}, {L"IOB Reject 2 (X11)", 2}, {L"IOB Reject 3 (X10)", 3}, {L"IOB Reject 4 (X9)", 4}};
const EnumValueMetaData kChoices18[] = {{L"LowPriority", 0}, {L"HighPriority", 1}};
// A four-way setting and not a flag: besides 0 and 1 for off and on there are two setup states, 2
// for high speed and 3 for low speed. A test for non-zero would mix up normal operation with the
// two setup states.
const EnumValueMetaData kChoices19[] = {{L"Disabled", 0}, {L"Enabled", 1}, {L"High Speed Setup", 2}, {L"Low Speed Setup", 3}};
// Sizes, and the styles in the next table, use the same numbers as kChoices12 and kChoices13 in
// CoreClasses.cpp. The arrays are separate copies local to each file, so a change has to be made
// in both.
const EnumValueMetaData kChoices20[] = {{L"Small", 0}, {L"Medium", 1}, {L"Large", 2}};
const EnumValueMetaData kChoices21[] = {{L"Normal", 0}, {L"Bold", 1}, {L"Wide", 2}, {L"WideBold", 3}};
// The same colour numbers as kChoices14 in CoreClasses.cpp, here sorted by value, so White with 0
// comes first instead of last.
const EnumValueMetaData kChoices22[] = {{L"White", 0}, {L"Red", 1}, {L"Amber", 2}, {L"Green", 3}, {L"Blue", 4}};
// The four conditions have the same numbers as the print conditions in kChoices29, only the labels
// speak of displaying instead of printing.
const EnumValueMetaData kChoices23[] = {{L"Display always", 0}, {L"Display if passed", 1}, {L"Display if rejected", 2}, {L"Display at batch end", 3}};
// Holds the same fifteen rates as kChoices10 with bare numbers as labels. It serves the classes
// that spell their parameter "Baud-Rate".
const EnumValueMetaData kChoices24[] = {{L"110", 110}, {L"300", 300}, {L"600", 600}, {L"1200", 1200}, {L"2400", 2400}, {L"4800", 4800}, {L"9600", 9600}, {L"14400", 14400}, {L"19200", 19200}, {L"38400", 38400}, {L"56000", 56000}, {L"57600", 57600}, {L"115200", 115200}, {L"128000", 128000}, {L"256000", 256000}};
// The type decides which other printer settings count. The help text of PrintFontSize in
// CoreClasses.cpp says, for example, that the font size is ignored for type 0.
const EnumValueMetaData kChoices25[] = {{L"Simple Serial", 0}, {L"Datamax i-Series", 1}, {L"Marquee", 2}};
const EnumValueMetaData kChoices26[] = {{L"Imperial", 0}, {L"Metric", 1}};
const EnumValueMetaData kChoices27[] = {{L"Small, 4-Rows", 0}, {L"Big, 2-Rows", 1}};
const EnumValueMetaData kChoices28[] = {{L"Red", 1}, {L"Amber", 2}, {L"Green", 3}};
const EnumValueMetaData kChoices29[] = {{L"Print always", 0}, {L"Print if passed", 1}, {L"Print if rejected", 2}, {L"Print if batch end", 3}};
// The values are the ASCII codes, so a chosen number can be sent as the byte itself, 13 being a
// carriage return. "None" is -1 because 0 would be the NUL character. A test for a chosen
// character is value >= 0.
const EnumValueMetaData kChoices30[] = {{L"None", -1}, {L"STX", 2}, {L"ETX", 3}, {L"Carriage Return", 13}, {L"Line Feed", 10}};
// The outputs of kChoices1 with the same numbers but without "None". It is used where an output
// has to be named, so 0 is not a valid value here.
const EnumValueMetaData kChoices31[] = {{L"IOB X27", 1}, {L"IOB X31", 2}, {L"IOB X34", 3}, {L"IOB X36", 4}};
// A copy of kChoices3 in CoreClasses.cpp. The numbers are those that kChoices74 gives the same
// inputs, which is why they begin at 4.
const EnumValueMetaData kChoices32[] = {{L"IOB X49", 4}, {L"IOB X51", 5}, {L"IOB X58", 6}, {L"IOB X61", 7}, {L"IOB X63", 8}, {L"IOB X66", 9}, {L"IOB X74", 10}};
// The rows are grouped by family, not by number, so a type added later can sit in the middle of
// the list. The values 0 to 31 are all taken exactly once; a new machine type needs 32, wherever
// its row is placed.
const EnumValueMetaData kChoices33[] = {{L"no type", 0}, {L"Veska A", 1}, {L"Veska B", 2}, {L"Veska C", 24}, {L"Veska D", 3}, {L"Veska E", 18}, {L"Veska F", 4}, {L"Veska G", 5}, {L"Drumo A", 6}, {L"Drumo B", 30}, {L"Drumo C", 25}, {L"Drumo D", 7}, {L"Drumo E", 8}, {L"Tamsu A", 9}, {L"Tamsu B", 10}, {L"Brevo", 11}, {L"Sondo", 12}, {L"Sondo Short", 29}, {L"GV 7", 13}, {L"GV 8", 14}, {L"Drumo GV 7", 15}, {L"GV5-P", 19}, {L"GV5-Q", 20}, {L"GV5-S", 27}, {L"GV5-W", 26}, {L"Brevo ProN", 16}, {L"Brevo ProNL", 17}, {L"Brevo ProNL DV", 21}, {L"Veska JKW5", 22}, {L"Drumo JKW5", 23}, {L"JKWA", 28}, {L"JKWB", 31}};
// The values are positions, not version numbers. The default of XRCType is 1 and so means the
// second entry, 2.1.
const EnumValueMetaData kChoices34[] = {{L"XRC 1.2", 0}, {L"XRC 2.1", 1}, {L"XRC 11.1", 2}};
const EnumValueMetaData kChoices35[] = {{L"400 kHz", 400}, {L"800 kHz", 800}};
// These values are in MHz, while those in kChoices35 above are in kHz. The defaults 8 and 800 thus
// stand for 8000 kHz and 800 kHz and need converting before they are compared.
const EnumValueMetaData kChoices36[] = {{L"2 MHz", 2}, {L"4 MHz", 4}, {L"8 MHz", 8}, {L"16 MHz", 16}};
const EnumValueMetaData kChoices37[] = {{L"1", 1}, {L"2", 2}, {L"4", 4}, {L"8", 8}};
// The values have gaps, for instance from 5 to 7 and from 7 to 10, and follow neither pixel size
// nor width. Properties of a line type have to be looked up by its value: 5 and 7 are both 0.4 mm
// single energy but differ in the figure after it, 307 and 512.
const EnumValueMetaData kChoices38[] = {{L"1,6 mm Single Energy", 0}, {L"0,8 mm Single Energy", 1}, {L"1,6 mm Dual Energy", 2}, {L"1,2 mm Single Energy", 3}, {L"1,2 mm Dual Energy", 4}, {L"0.4 mm Single Energy 307", 5}, {L"0.4 mm Single Energy 512", 7}, {L"0.4mm Quelix Single Energy 300mm", 10}, {L"0.4mm Quelix Single Energy 400mm", 11}, {L"0.4mm Quelix Single Energy 500mm", 12}, {L"0.4mm Quelix Single Energy 700mm", 14}, {L"0.8mm Quelix Single Energy 300mm", 17}, {L"0.8mm Quelix Single Energy 400mm", 18}, {L"0.8mm Quelix Single Energy 500mm", 19}, {L"0.8mm Quelix Single Energy 700mm", 21}, {L"0.8mm Quelix Single Energy 800mm", 22}, {L"0.8mm Quelix Single Energy 1100mm", 37}, {L"0.1mm VJT 500mm", 40}, {L"0.2mm VJT 500mm", 41}, {L"0.4mm VJT 500mm", 42}, {L"0.8mm VJT 500mm", 43}, {L"0.4 mm F5 Single Energy 512", 48}, {L"0.4 mm F5 Single Energy 307", 49}, {L"0.8 mm F5 Single Energy 512", 50}, {L"0.8 mm F5 Single Energy 307", 51}, {L"0.8mm F01 SE 512", 52}, {L"0.1mm VJT 650mm", 60}, {L"0.2mm VJT 650mm", 61}, {L"0.4mm VJT 650mm", 62}, {L"0.8mm VJT 650mm", 63}, {L"0.1mm VJT 800mm", 64}, {L"0.2mm VJT 800mm", 65}, {L"0.4mm VJT 800mm", 66}, {L"0.8mm VJT 800mm", 67}, {L"0.1mm VJT 300mm", 68}, {L"0.2mm VJT 300mm", 69}, {L"0.4mm VJT 300mm", 70}, {L"0.8mm VJT 300mm", 71}, {L"Norvo Pellon", 99}, {L"KL Ethernet", 100}};
const EnumValueMetaData kChoices39[] = {{L"Low", 1}, {L"High", 2}};
// Shared by the four DetectorOrientation parameters A to D, each of which starts as Normal. The
// choice is made separately for each position.
const EnumValueMetaData kChoices40[] = {{L"Normal", 0}, {L"Reverse", 1}};
const EnumValueMetaData kChoices41[] = {{L"Off", 0}, {L"On", 1}};
const EnumValueMetaData kChoices42[] = {{L"HardwareCounter", 0}, {L"ZJWBoard", 1}, {L"EncoderInterface", 2}};
const EnumValueMetaData kChoices43[] = {{L"Clockwise", 0}, {L"CounterClockwise", 1}};
const EnumValueMetaData kChoices44[] = {{L"ABNoNullSignal", 0}, {L"AWithNullSignal", 1}};
// The labels look like numbers but the stored values are 0 and 1. The default 1 of Type in the
// KLDetector section therefore means 902.
const EnumValueMetaData kChoices45[] = {{L"901", 0}, {L"902", 1}};
// The value is the number of lines itself. This list starts at 16, above the highest entry of
// kChoices37, which limits LinesPerBuf to 8; the two settings belong to different detectors'
// sections.
const EnumValueMetaData kChoices46[] = {{L"16", 16}, {L"32", 32}, {L"64", 64}, {L"128", 128}};
// The value 2 is not in the list, so value and position part after the second row: the third entry
// holds 3. Look entries up by value.
const EnumValueMetaData kChoices47[] = {{L"Vellix7", 0}, {L"Vellix9", 1}, {L"Vellix10", 3}, {L"Vellix11", 4}, {L"NV 20W 84kV", 5}, {L"NV 100W 70kV", 6}, {L"NV 100W 84kV", 7}, {L"NV 280W 140kV", 8}, {L"NV 300W 60kV", 9}, {L"NV 300W 100kV", 10}, {L"NV 420W 84kV", 11}, {L"NV Vellix7", 12}, {L"NV Vellix9", 13}, {L"NV Vellix10", 14}, {L"NV Vellix11", 15}, {L"NV 500W 100kV 8mA", 16}};
// Three states: 2 turns normalization off altogether and differs from 0, which only drops the
// confirmation. Reading the value as a yes/no flag would lose that.
const EnumValueMetaData kChoices48[] = {{L"Off", 0}, {L"On", 1}, {L"Disable Normalization", 2}};
// Each non-zero number in the photo eye tables is a single bit, and no bit occurs twice in them.
// The values chosen for the separate inputs can thus be combined in one mask. 4 adds PhotoEye1 and
// 4096 adds X49, while 0 leaves only the extension board input.
const EnumValueMetaData kChoices49[] = {{L"EXB X1", 0}, {L"EXB X1 + IOB PhotoEye1", 4}, {L"EXB X1 + IOB X49", 4096}};
// Bits 32 and 32768 lie three places above the 4 and 4096 of the first input. A further choice for
// either input needs a bit that none of the other photo eye tables uses.
const EnumValueMetaData kChoices50[] = {{L"EXB X2", 0}, {L"EXB X2 + IOB PhotoEye2", 32}, {L"EXB X2 + IOB X51", 32768}};
// The third and fourth eyes have no entry with an extra IOB connector, only the eye itself, with
// bits 128 and 512.
const EnumValueMetaData kChoices51[] = {{L"EXB X3", 0}, {L"EXB X3 + IOB PhotoEye3", 128}};
const EnumValueMetaData kChoices52[] = {{L"EXB X4", 0}, {L"EXB X4 + IOB PhotoEye4", 512}};
// Reject verify inputs 5 to 8 have one fixed wiring each, so this table and the next three hold a
// single row. Its value 0 adds no bit to the mask.
const EnumValueMetaData kChoices53[] = {{L"EXB X5", 0}};
const EnumValueMetaData kChoices54[] = {{L"EXB X6", 0}};
const EnumValueMetaData kChoices55[] = {{L"EXB X7", 0}};
const EnumValueMetaData kChoices56[] = {{L"EXB X8", 0}};
const EnumValueMetaData kChoices57[] = {{L"Unused", 0}, {L"IOB X27", 1}};
// Works like kChoices49 for the empty package inputs, but on bits of its own: 2 for PhotoEye1 and
// 2048 for X49, each one place below the reject verify bit for the same connector.
const EnumValueMetaData kChoices58[] = {{L"EXB X9", 0}, {L"EXB X9 + IOB PhotoEye1", 2}, {L"EXB X9 + IOB X49", 2048}};
const EnumValueMetaData kChoices59[] = {{L"EXB X10", 0}, {L"EXB X10 + IOB PhotoEye2", 16}, {L"EXB X10 + IOB X51", 16384}};
// From the third empty package input on there is only the extension connector, again with value 0.
const EnumValueMetaData kChoices60[] = {{L"EXB X11", 0}};
const EnumValueMetaData kChoices61[] = {{L"EXB X12", 0}};
const EnumValueMetaData kChoices62[] = {{L"EXB X13", 0}};
const EnumValueMetaData kChoices63[] = {{L"EXB X14", 0}};
const EnumValueMetaData kChoices64[] = {{L"EXB X15", 0}};
const EnumValueMetaData kChoices65[] = {{L"EXB X16", 0}};
// Using PhotoEye1 for acquisition is bit 1. The same eye is bit 2 for empty packages and bit 4 for
// reject verify, so an eye serving all three adds up to 1 + 2 + 4 = 7, and each role can still be
// told apart.
const EnumValueMetaData kChoices66[] = {{L"Unused", 0}, {L"IOB PhotoEye1", 1}};
// Continues the pattern with 8 for the second eye; its other two roles are 16 and 32. The third
// and fourth eyes follow with 64 and 256.
const EnumValueMetaData kChoices67[] = {{L"Unused", 0}, {L"IOB PhotoEye2", 8}};
const EnumValueMetaData kChoices68[] = {{L"Unused", 0}, {L"IOB PhotoEye3", 64}};
const EnumValueMetaData kChoices69[] = {{L"Unused", 0}, {L"IOB PhotoEye4", 256}};
// 3 is not in the list, so the last entry is 4 although it is the fourth row, counted from 0 as
// index 3. The value cannot be used as an index.
const EnumValueMetaData kChoices70[] = {{L"Not Connected", 0}, {L"EStop Connected To IOB X79", 1}, {L"Pilz PNOZ (m0p/m1p)", 2}, {L"Pilz PNOZmulti 2 (2024-)", 4}};
// The labels are the voltages and the values are codes: 7 stands for 140 and 8 for 160. The
// default 7 in DetectorCompensation is therefore 140, not 7 kV.
const EnumValueMetaData kChoices71[] = {{L"140", 7}, {L"160", 8}};
// The only entry has the value 1, not 0, and so does the one in the next table. The defaults in
// DetectorCompensation have to be 1 to name an existing choice.
const EnumValueMetaData kChoices72[] = {{L"ZOMP", 1}};
const EnumValueMetaData kChoices73[] = {{L"Angled", 1}};
// The common numbering of the input signals: 0 to 3 are the photo eyes, 4 to 11 the IO board and
// 12 to 39 the extension board. On the extension, X9 to X16 come before X1 to X8. The number is n
// + 19 for X1 to X8, n + 3 for X9 to X16 and n + 11 for X17 to X28, so X1 is 20, X9 is 12 and X17
// is 28.
const EnumValueMetaData kChoices74[] = {{L"PhotoEye1", 0}, {L"PhotoEye2", 1}, {L"PhotoEye3", 2}, {L"PhotoEye4", 3}, {L"IOB X49", 4}, {L"IOB X51", 5}, {L"IOB X58", 6}, {L"IOB X61", 7}, {L"IOB X63", 8}, {L"IOB X66", 9}, {L"IOB X74", 10}, {L"IOB X79", 11}, {L"EXB X9", 12}, {L"EXB X10", 13}, {L"EXB X11", 14}, {L"EXB X12", 15}, {L"EXB X13", 16}, {L"EXB X14", 17}, {L"EXB X15", 18}, {L"EXB X16", 19}, {L"EXB X1", 20}, {L"EXB X2", 21}, {L"EXB X3", 22}, {L"EXB X4", 23}, {L"EXB X5", 24}, {L"EXB X6", 25}, {L"EXB X7", 26}, {L"EXB X8", 27}, {L"EXB X17", 28}, {L"EXB X18", 29}, {L"EXB X19", 30}, {L"EXB X20", 31}, {L"EXB X21", 32}, {L"EXB X22", 33}, {L"EXB X23", 34}, {L"EXB X24", 35}, {L"EXB X25", 36}, {L"EXB X26", 37}, {L"EXB X27", 38}, {L"EXB X28", 39}};
const EnumValueMetaData kChoices75[] = {{L"Manual", 0}, {L"Auto", 1}};
// The values are Windows language identifiers, whose low ten bits name the language and whose
// upper bits name the region. English at 1033 is 0x0409 and its Canadian form at 4105 is 0x1009,
// both with language 0x09. A new entry has to use the identifier Windows defines, not the next
// free number.
const EnumValueMetaData kChoices76[] = {{L"English", 1033}, {L"English, Canada (ENC)", 4105}, {L"Bulgarian (BGR)", 1026}, {L"Chinese, simplified (CHS)", 2052}, {L"Chinese, traditional (CHT)", 1028}, {L"Croatian (HRV)", 1050}, {L"Czech (CSY)", 1029}, {L"Danish (DAN)", 1030}, {L"Dutch (NLD)", 1043}, {L"Finnish (FIN)", 1035}, {L"French (FRA)", 1036}, {L"French, Canada (FRC)", 3084}, {L"Macedonian (MKI)", 1071}, {L"Norwegian (NOR)", 1044}, {L"German (DEU)", 1031}, {L"Greek (ELL)", 1032}, {L"Hebrew (HEB)", 1037}, {L"Hungarian (HUN)", 1038}, {L"Italian (ITA)", 1040}, {L"Korean (KOR)", 1042}, {L"Polish (PLK)", 1045}, {L"Portuguese, Brazil (PTB)", 1046}, {L"Portuguese, Portugal (PTG)", 2070}, {L"Romanian (ROM)", 1048}, {L"Russian (RUS)", 1049}, {L"Serbian (SRL)", 2074}, {L"Slovak (SKY)", 1051}, {L"Spanish (ESP)", 1034}, {L"Swedish (SVE)", 1053}, {L"Thai (THA)", 1054}, {L"Turkish (TRK)", 1055}};
// "None" is -1 here and not 0, because 0 is PhotoEye1 in the common signal numbering of
// kChoices74. The other numbers are the same as there.
const EnumValueMetaData kChoices77[] = {{L"None", -1}, {L"IOB X49", 4}, {L"IOB X51", 5}, {L"IOB X58", 6}, {L"IOB X61", 7}, {L"IOB X63", 8}, {L"IOB X66", 9}, {L"IOB X74", 10}};
// Text fields of marquee strings and printed labels share their types.
const EnumValueMetaData kChoices78[] = {{L"String", 0}, {L"Throughput", 1}, {L"Passes", 2}, {L"Rejects", 3}, {L"Reject-Reason", 4}, {L"Barcode", 5}, {L"Date", 6}, {L"Time", 7}, {L"Date & Time", 8}, {L"Batch Number", 9}, {L"Batch Identifier", 10}, {L"Machine Name", 11}, {L"Machine UUID", 12}, {L"Machine Serial", 13}, {L"Product Name", 14}, {L"Reject-Bank", 15}};
// The value is the resolution itself in dots per inch, so it can enter a size calculation
// directly: at 203 dpi one inch is 203 dots.
const EnumValueMetaData kChoices79[] = {{L"203 dpi", 203}, {L"300 dpi", 300}, {L"400 dpi", 400}, {L"600 dpi", 600}};
// The control characters of kChoices30 plus semicolon (59) and comma (44), again as ASCII codes.
// The two extra entries are offered only for the separator between labels.
const EnumValueMetaData kChoices80[] = {{L"None", -1}, {L"STX", 2}, {L"ETX", 3}, {L"Carriage Return", 13}, {L"Line Feed", 10}, {L"Semicolon ;", 59}, {L"Comma ,", 44}};
// Used for DatabaseConnection, which is PT_Int and so needs a value table of its own instead of
// reg::kYesNo.
const EnumValueMetaData kChoices81[] = {{L"Disabled", 0}, {L"Enabled", 1}};
// 1 and 2 name accepted and rejected images, and 3, their sum, names both. The next table differs:
// there 0 stands for all data and not for none, so the two settings must not share one evaluation.
const EnumValueMetaData kChoices82[] = {{L"Disabled", 0}, {L"Accept-Images", 1}, {L"Reject-Images", 2}, {L"All Images", 3}};
const EnumValueMetaData kChoices83[] = {{L"All data", 0}, {L"Accept-data", 1}, {L"Reject-data", 2}};
// Numbered from 1. The default of "VFD Model" is 2, the second entry.
const EnumValueMetaData kChoices84[] = {{L"Moeller DF51", 1}, {L"Hitachi WJ200", 2}};

// ValidationUser
const ParameterMetaData kValidationUser_ValidationUser[] = {
    reg::String(L"ValidationName", L"", nullptr),
    reg::String(L"ValidationPassword", L"", nullptr),
};
// Users are held as repeated sections of GuiSettings, which accepts up to 32 of them. Each section
// carries one name and password pair.
const SectionMetaData kValidationUserSections[] = {
    reg::Section(L"ValidationUser", kValidationUser_ValidationUser),
};

// GuiSettings
const ParameterMetaData kGuiSettings_GuiSettings[] = {
    reg::Choice(L"Language", PT_Int, 1033, kChoices76, nullptr),
    reg::Choice(L"SaveRejectImages", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"RepositoryKeepingTime", 14, 1, 14, nullptr),
    reg::Choice(L"AutoPrintReport", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"BalloonPassword", L"", nullptr),
    reg::Choice(L"NormalizeAfterProductChange", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"NormalizeAfterShiftEnd", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"AutoLogoffTimeout", 5, 0, 60, nullptr),
    reg::Int(L"ValidationTimeout", 5, 0, 60, nullptr),
    reg::Choice(L"ShowPassesRate", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"ShowRejectRate", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"ClearBarcodeBuffersButton", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"EnterChargeNumber", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"SwapValidationButton", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"BottomAlignedControls", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Has the same three parameters, defaults and limits as ValidationReminder below, so a change to
// one usually belongs in both. OutputSignal uses kChoices1, where the default 0 means that no
// output is switched.
const ParameterMetaData kGuiSettings_CalibrationReminder[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"Timeout", 90, 5, 10080, nullptr),
    reg::Choice(L"OutputSignal", PT_Int, 0, kChoices1, nullptr),
};
const ParameterMetaData kGuiSettings_ValidationReminder[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"Timeout", 90, 5, 10080, nullptr),
    reg::Choice(L"OutputSignal", PT_Int, 0, kChoices1, nullptr),
};
const ParameterMetaData kGuiSettings_ValidationImageDirectory[] = {
    reg::String(L"Directory", L"d:\\ValidationImages", nullptr),
};
const ParameterMetaData kGuiSettings_RejectQueueMode[] = {
    reg::Choice(L"ManualMode", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The export is off until Enabled is set. ExportInterval starts at 0, which is daily, so switching
// the export on without further choice does not give the weekly one.
const ParameterMetaData kGuiSettings_AutomaticRepositoryExport[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Directory", L"", nullptr),
    reg::Choice(L"ExportInterval", PT_Int, 0, kChoices2, nullptr),
};
const ParameterMetaData kGuiSettings_GatewayWebpage[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"URL", L"http://localhost/", nullptr),
};
// DisplayMode starts at 2, Toggle, and not at the first entry. The two titles can be changed
// independently of the mode.
const ParameterMetaData kGuiSettings_ChickenOption[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"DisplayMode", PT_Int, 2, kChoices3, nullptr),
    reg::String(L"PassesTitle", L"", nullptr),
    reg::String(L"RejectsTitle", L"Out of Bounds", nullptr),
};
// CustomOutputSignal counts from 0 while OutputSignal in the reminder sections counts from 1. Its
// default 0 is therefore the real output X27, whereas 0 in the reminders means none. Passing
// either number to code written for the other would switch the wrong output or none.
const ParameterMetaData kGuiSettings_CustomOutput[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Message", L"", nullptr),
    reg::Choice(L"CustomOutputSignal", PT_Int, 0, kChoices4, nullptr),
};
// A parameter name is unique only within its section: "Enabled" occurs in six of these. Whoever
// reads a value has to give the section as well as the name.
const SectionMetaData kGuiSettingsSections[] = {
    reg::Section(L"GuiSettings", kGuiSettings_GuiSettings),
    reg::Section(L"CalibrationReminder", kGuiSettings_CalibrationReminder),
    reg::Section(L"ValidationReminder", kGuiSettings_ValidationReminder),
    reg::Section(L"ValidationImageDirectory", kGuiSettings_ValidationImageDirectory),
    reg::Section(L"RejectQueueMode", kGuiSettings_RejectQueueMode),
    reg::Section(L"AutomaticRepositoryExport", kGuiSettings_AutomaticRepositoryExport),
    reg::Section(L"GatewayWebpage", kGuiSettings_GatewayWebpage),
    reg::Section(L"ChickenOption", kGuiSettings_ChickenOption),
    reg::Section(L"CustomOutput", kGuiSettings_CustomOutput),
};
const wchar_t* const kGuiSettingsRepeatable0Types[] = {L"ValidationUser"};
const wchar_t* const kGuiSettingsRepeatable1Types[] = {L"SupportContact"};
// Neither kind of section is required, so a GuiSettings without users and contacts is valid. The
// type arrays above must spell the names as they are registered at the end of the file.
RepeatableSectionMetaData kGuiSettingsRepeatables[] = {
    reg::Repeatable(L"ValidationUser", kGuiSettingsRepeatable0Types, 0, 32, 0, L"Add users if login for Validation Mode and GV Calibration is required."),
    reg::Repeatable(L"SupportContact", kGuiSettingsRepeatable1Types, 0, 3, 0, L"Add support contact names and phone numbers."),
};

// SupportContact
const ParameterMetaData kSupportContact_SupportContact[] = {
    reg::String(L"SupportContactName", L"", nullptr),
    reg::String(L"SupportContactPhone", L"", nullptr),
};
const SectionMetaData kSupportContactSections[] = {
    reg::Section(L"SupportContact", kSupportContact_SupportContact),
};

// TextFileExport
const ParameterMetaData kTextFileExport_TextFileExport[] = {
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::String(L"DirectoryPath", L"", nullptr),
    reg::Int(L"FileRetentionTime", 7, 1, 14, nullptr),
};
// FileRetentionTime accepts 1 to 14 here, so a retention of 0 cannot be set for text files.
const SectionMetaData kTextFileExportSections[] = {
    reg::Section(L"TextFileExport", kTextFileExport_TextFileExport),
};

// BMPExport
const ParameterMetaData kBMPExport_BMPExport[] = {
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Choice(L"OverwriteOldFile", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::String(L"DirectoryPath", L"", nullptr),
    reg::Int(L"FileRetentionTime", 7, 0, 14, nullptr),
};
// Unlike in TextFileExport, FileRetentionTime may be 0 here. Code that handles both exports has to
// deal with that value for images. OverwriteOldFile exists only in this class.
const SectionMetaData kBMPExportSections[] = {
    reg::Section(L"BMPExport", kBMPExport_BMPExport),
};

// Plimsar
const ParameterMetaData kPlimsar_Plimsar[] = {
    reg::String(L"Plimsar", L"Plimsar", nullptr),
    reg::String(L"Description", L"Description", nullptr),
    reg::Choice(L"BoneInProduct", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Double(L"MinClValue", 0, 0, 100, nullptr),
    reg::Double(L"MaxClValue", 0, 0, 100, nullptr),
};
// The two CL limits lie between 0 and 100 and both start at 0, so a new entry spans no range until
// a maximum is entered. Each limit is checked on its own, so keep the minimum at or below the
// maximum when editing.
const SectionMetaData kPlimsarSections[] = {
    reg::Section(L"Plimsar", kPlimsar_Plimsar),
};

// PlimsarCode128
const ParameterMetaData kPlimsarCode128_PlimsarCode128[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"PlimsarPos", 0, 0, 64, nullptr),
    reg::Int(L"PlimsarDigits", 6, 0, 64, nullptr),
};
// Position and digit count say which part of the barcode is taken. PlimsarDigits starts at 6,
// whereas BarcodeDigits in the barcode switches starts at 0, so the defaults cannot be carried
// over from one to the other.
const SectionMetaData kPlimsarCode128Sections[] = {
    reg::Section(L"PlimsarCode128", kPlimsarCode128_PlimsarCode128),
};
const wchar_t* const kPlimsarCode128Repeatable0Types[] = {L"Plimsar"};
// Up to 500 entries, each a section of class Plimsar with its own CL limits. The table also
// accepts none.
RepeatableSectionMetaData kPlimsarCode128Repeatables[] = {
    reg::Repeatable(L"Plimsar", kPlimsarCode128Repeatable0Types, 0, 500, 0, nullptr),
};

// RS232SetupSwitch
const ParameterMetaData kRS232SetupSwitch_RS232SetupSwitch[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo,
                L"When set to yes, additional information is written to log file."),
    reg::Choice(L"SendAcknowledges", PT_Bool, 0, reg::kYesNo,
                L"When set to yes, acknowledges are sent to the client in answer to every request."),
    reg::Choice(L"ConfirmationDialog", PT_Bool, 0, reg::kYesNo,
                L"Shows the confirmation dialog before setup change."),
};
// The same twelve line settings occur in three other serial classes, each with its own table. The
// default port is what sets them apart: 9 here, 8 in RS232VeltamorSerialCom and
// DrusselSerialServerLink, 6 in the barcode reader. A new setting has to be added to all four to
// keep them alike.
const ParameterMetaData kRS232SetupSwitch_CommunicationParameters[] = {
    reg::Int(L"ComPortNumber", 9, 1, 32, L"Com port of RS232SetupSwitch."),
    reg::Choice(L"BaudRate", PT_Int, 9600, kChoices5, L"Baud rate."),
    reg::Choice(L"ByteSize", PT_Int, 8, kChoices6, L"Byte size."),
    reg::Choice(L"Parity", PT_Int, 0, kChoices7, L"Parity."),
    reg::Choice(L"StopBits", PT_Int, 0, kChoices8, L"Number of stop bits."),
    reg::Choice(L"DtrDsr", PT_Bool, 0, reg::kYesNo, L"Flow control"),
    reg::Choice(L"RtsCts", PT_Bool, 0, reg::kYesNo, L"Flow control"),
    reg::Choice(L"XonXoff", PT_Bool, 0, reg::kYesNo, L"Flow control"),
    reg::Int(L"ReadBufferSize", 1024, 64, 16384, L"Read buffer size."),
    reg::Int(L"WriteBufferSize", 1024, 64, 16384, L"Write buffer size."),
    reg::Int(L"ReadTimeout", 100, 1, 1000, L"Read timeout in ms."),
    reg::Int(L"WriteTimeout", 100, 1, 1000, L"Write timeout in ms."),
};
// Behaviour and line settings are kept in separate sections. "CommunicationParameters" is used by
// four classes, so the name identifies a section only together with its class.
const SectionMetaData kRS232SetupSwitchSections[] = {
    reg::Section(L"RS232SetupSwitch", kRS232SetupSwitch_RS232SetupSwitch),
    reg::Section(L"CommunicationParameters", kRS232SetupSwitch_CommunicationParameters),
};

// RS232VeltamorSerialCom
const ParameterMetaData kRS232VeltamorSerialCom_RS232VeltamorSerialCom[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo,
                L"When set to yes, additional information is written to log file."),
};
// ComPortNumber is a Choice over kChoices9 here and a plain Int in the other three classes, though
// the range 1 to 32 is the same. The default 8 is also that of DrusselSerialServerLink. Windows
// lets only one owner open a serial port, so one of them needs another number when both are in
// use.
const ParameterMetaData kRS232VeltamorSerialCom_CommunicationParameters[] = {
    reg::Choice(L"ComPortNumber", PT_Int, 8, kChoices9, L"Com port of RS232VeltamorSerialCom."),
    reg::Choice(L"BaudRate", PT_Int, 9600, kChoices5, L"Baud rate."),
    reg::Choice(L"ByteSize", PT_Int, 8, kChoices6, L"Byte size."),
    reg::Choice(L"Parity", PT_Int, 0, kChoices7, L"Parity."),
    reg::Choice(L"StopBits", PT_Int, 0, kChoices8, L"Number of stop bits."),
    reg::Choice(L"DtrDsr", PT_Bool, 0, reg::kYesNo, L"Flow control"),
    reg::Choice(L"RtsCts", PT_Bool, 0, reg::kYesNo, L"Flow control"),
    reg::Choice(L"XonXoff", PT_Bool, 0, reg::kYesNo, L"Flow control"),
    reg::Int(L"ReadBufferSize", 1024, 64, 16384, L"Read buffer size."),
    reg::Int(L"WriteBufferSize", 1024, 64, 16384, L"Write buffer size."),
    reg::Int(L"ReadTimeout", 100, 1, 1000, L"Read timeout in ms."),
    reg::Int(L"WriteTimeout", 100, 1, 1000, L"Write timeout in ms."),
};
const SectionMetaData kRS232VeltamorSerialComSections[] = {
    reg::Section(L"RS232VeltamorSerialCom", kRS232VeltamorSerialCom_RS232VeltamorSerialCom),
    reg::Section(L"CommunicationParameters", kRS232VeltamorSerialCom_CommunicationParameters),
};

// DrusselSerialServerLink
const ParameterMetaData kDrusselSerialServerLink_DrusselSerialServerLink[] = {
    reg::Int(L"BarcodeBufferSize", 32, 1, 1024, nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"IgnoreRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"BarcodeFieldLen", 46, 46, 63, nullptr),
    reg::Choice(L"UseThroughputAsBarcode", PT_Bool, 0, reg::kYesNo, nullptr),
};
// The three flow control switches are separate, so hardware and software handshakes can be
// combined. With all of them at the default 0 the line runs without flow control, and the far end
// has to be set the same way.
const ParameterMetaData kDrusselSerialServerLink_CommunicationParameters[] = {
    reg::Int(L"ComPortNumber", 8, 1, 32, nullptr),
    reg::Choice(L"BaudRate", PT_Int, 9600, kChoices5, nullptr),
    reg::Choice(L"ByteSize", PT_Int, 8, kChoices6, nullptr),
    reg::Choice(L"Parity", PT_Int, 0, kChoices7, nullptr),
    reg::Choice(L"StopBits", PT_Int, 0, kChoices8, nullptr),
    reg::Choice(L"DtrDsr", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"RtsCts", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"XonXoff", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"ReadBufferSize", 1024, 64, 16384, nullptr),
    reg::Int(L"WriteBufferSize", 1024, 64, 16384, nullptr),
    reg::Int(L"ReadTimeout", 100, 1, 1000, nullptr),
    reg::Int(L"WriteTimeout", 100, 1, 1000, nullptr),
};
// The serial twin of DrusselSocketServerLink: the first section holds the same settings except
// Port, whose place is taken by the line settings in the second. Setup lists the two as separate
// modules, each optional.
const SectionMetaData kDrusselSerialServerLinkSections[] = {
    reg::Section(L"DrusselSerialServerLink", kDrusselSerialServerLink_DrusselSerialServerLink),
    reg::Section(L"CommunicationParameters", kDrusselSerialServerLink_CommunicationParameters),
};

// DrusselSocketServerLink
const ParameterMetaData kDrusselSocketServerLink_DrusselSocketServerLink[] = {
    reg::Int(L"BarcodeBufferSize", 32, 1, 1024, nullptr),
    reg::Int(L"Port", 5001, 1025, 65535, nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"IgnoreRejects", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"BarcodeFieldLen", 46, 46, 63, nullptr),
    reg::Choice(L"UseThroughputAsBarcode", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Port stays above 1024 and so clear of the well-known port numbers. BarcodeFieldLen starts at its
// minimum of 46 and can only be raised, up to 63.
const SectionMetaData kDrusselSocketServerLinkSections[] = {
    reg::Section(L"DrusselSocketServerLink", kDrusselSocketServerLink_DrusselSocketServerLink),
};

// BCSwitchSettings
const ParameterMetaData kBCSwitchSettings_BCSwitchSettings[] = {
    reg::String(L"Barcode", L"BarcodeString", nullptr),
    reg::Int(L"ProductIndex", 0, 0, 4999, nullptr),
};
// ProductIndex counts from 0 in the Product list of the switch. The list takes up to 5000
// products, so 4999 is the last possible index. The limit does not follow the number of products
// actually present, so a reader has to compare the index with that number.
const SectionMetaData kBCSwitchSettingsSections[] = {
    reg::Section(L"BCSwitchSettings", kBCSwitchSettings_BCSwitchSettings),
};

// BCAvgMatSwitchSettings
const ParameterMetaData kBCAvgMatSwitchSettings_BCAvgMatSwitchSettings[] = {
    reg::Int(L"MinAvgMat", 0, 0, 5000, nullptr),
    reg::Int(L"MaxAvgMat", 5000, 0, 5000, nullptr),
    reg::Int(L"MinMostFreqMat", 0, 0, 5000, nullptr),
    reg::Int(L"MaxMostFreqMat", 5000, 0, 5000, nullptr),
    reg::Int(L"ProductIndex", 0, 0, 4999, nullptr),
};
// The limits start at the full range of 0 to 5000 for both the average and the most frequent mat
// value. A criterion that is left alone therefore excludes nothing; narrowing only MinAvgMat and
// MaxAvgMat selects by the average alone.
const SectionMetaData kBCAvgMatSwitchSettingsSections[] = {
    reg::Section(L"BCAvgMatSwitchSettings", kBCAvgMatSwitchSettings_BCAvgMatSwitchSettings),
};

// BarcodeAvgMatSwitch
const ParameterMetaData kBarcodeAvgMatSwitch_BarcodeAvgMatSwitch[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"BarcodePos", 0, 0, 64, nullptr),
    reg::Int(L"BarcodeDigits", 0, 0, 64, nullptr),
    reg::Choice(L"UsePlaceholder", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"PlaceholderCharacter", L"X", nullptr),
};
// Index 0 is the first product in the switch's list, so images that fall to the default go there
// unless another index is set.
const ParameterMetaData kBarcodeAvgMatSwitch_DefaultProduct[] = {
    reg::Int(L"ProductIndex", 0, 0, 4999, nullptr),
};
const SectionMetaData kBarcodeAvgMatSwitchSections[] = {
    reg::Section(L"BarcodeAvgMatSwitch", kBarcodeAvgMatSwitch_BarcodeAvgMatSwitch),
    reg::Section(L"DefaultProduct", kBarcodeAvgMatSwitch_DefaultProduct),
};
// Allows 0 to 5000 products. The upper limit is one more than the largest ProductIndex, 4999,
// because the indexes start at 0. Changing it means changing that maximum in each of the switch
// settings too.
const SubModuleMetaData kBarcodeAvgMatSwitchLists[] = {
    reg::List(L"Product", 0, 5000, nullptr),
};
// The class name is shorter than the title under which the section is offered, so the two must not
// be used for each other in a lookup.
const wchar_t* const kBarcodeAvgMatSwitchRepeatable0Types[] = {L"BCSwitchSettings"};
const wchar_t* const kBarcodeAvgMatSwitchRepeatable1Types[] = {L"BCAvgMatSwitchSettings"};
// The first argument is the title of the section and the array names the class that describes it.
// Here they differ: BarcodeSwitchSettings holds sections of class BCSwitchSettings, and
// AvgMatSwitchSettings holds BCAvgMatSwitchSettings. The latter title is also the name of another
// class, the one used by AvgMatSwitch.
RepeatableSectionMetaData kBarcodeAvgMatSwitchRepeatables[] = {
    reg::Repeatable(L"BarcodeSwitchSettings", kBarcodeAvgMatSwitchRepeatable0Types, 0, 5000, 0, L"Barcodes will be considered first. When there is a matching barcode the image will be routed to the corresponding product regardless of the actual mat value."),
    reg::Repeatable(L"AvgMatSwitchSettings", kBarcodeAvgMatSwitchRepeatable1Types, 0, 5000, 0, L"Settings in the following sections will only be considered when there is no matching barcode."),
};

// AvgMatSwitch
const ParameterMetaData kAvgMatSwitch_AvgMatSwitch[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
};
const SectionMetaData kAvgMatSwitchSections[] = {
    reg::Section(L"AvgMatSwitch", kAvgMatSwitch_AvgMatSwitch),
};
const SubModuleMetaData kAvgMatSwitchLists[] = {
    reg::List(L"Product", 0, 5000, nullptr),
};
const wchar_t* const kAvgMatSwitchRepeatable0Types[] = {L"AvgMatSwitchSettings"};
// The title "Switch Settings", with a space, is also used by SizeSwitch for sections of a
// different class. BarcodeSwitch writes "SwitchSettings" without the space.
RepeatableSectionMetaData kAvgMatSwitchRepeatables[] = {
    reg::Repeatable(L"Switch Settings", kAvgMatSwitchRepeatable0Types, 0, 5000, 0, nullptr),
};

// AvgMatSwitchSettings
const ParameterMetaData kAvgMatSwitchSettings_AvgMatSwitchSettings[] = {
    reg::Int(L"MinAvgMat", 0, 0, 5000, nullptr),
    reg::Int(L"MaxAvgMat", 5000, 0, 5000, nullptr),
    reg::Int(L"MinMostFreqMat", 0, 0, 5000, nullptr),
    reg::Int(L"MaxMostFreqMat", 5000, 0, 5000, nullptr),
    reg::Int(L"ProductIndex", 0, 0, 4999, nullptr),
};
// Has the same five parameters, defaults and limits as BCAvgMatSwitchSettings but is a class of
// its own. A changed limit has to be entered in both to keep the two switches alike.
const SectionMetaData kAvgMatSwitchSettingsSections[] = {
    reg::Section(L"AvgMatSwitchSettings", kAvgMatSwitchSettings_AvgMatSwitchSettings),
};

// SwitchSettings
const ParameterMetaData kSwitchSettings_SwitchSettings[] = {
    reg::String(L"Barcode", L"BarcodeString", nullptr),
    reg::Int(L"Output", 0, 0, 4999, nullptr),
};
// The product index is called Output here and ProductIndex in the settings of the other switches,
// with the same range of 0 to 4999. Code that serves several switches has to ask for the right
// name.
const SectionMetaData kSwitchSettingsSections[] = {
    reg::Section(L"SwitchSettings", kSwitchSettings_SwitchSettings),
};

// BarcodeSwitch
const ParameterMetaData kBarcodeSwitch_BarcodeSwitch[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"BarcodePos", 0, 0, 64, nullptr),
    reg::Int(L"BarcodeDigits", 0, 0, 64, nullptr),
    reg::Choice(L"UsePlaceholder", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"PlaceholderCharacter", L"X", nullptr),
};
// Gives the product for a barcode that none of the entries contains. As in SwitchSettings the
// index is named Output, and 0 is the first product.
const ParameterMetaData kBarcodeSwitch_UnknownBarcode[] = {
    reg::Int(L"Output", 0, 0, 4999, nullptr),
};
// The first section has the same five parameters as that of BarcodeAvgMatSwitch. The fallback
// differs in name, UnknownBarcode with Output here and DefaultProduct with ProductIndex there.
const SectionMetaData kBarcodeSwitchSections[] = {
    reg::Section(L"BarcodeSwitch", kBarcodeSwitch_BarcodeSwitch),
    reg::Section(L"UnknownBarcode", kBarcodeSwitch_UnknownBarcode),
};
const SubModuleMetaData kBarcodeSwitchLists[] = {
    reg::List(L"Product", 0, 5000, nullptr),
};
const wchar_t* const kBarcodeSwitchRepeatable0Types[] = {L"SwitchSettings"};
// Title and class name are the same here. The limit of 5000 entries counts barcodes and not
// products, so several barcodes may lead to one product.
RepeatableSectionMetaData kBarcodeSwitchRepeatables[] = {
    reg::Repeatable(L"SwitchSettings", kBarcodeSwitchRepeatable0Types, 0, 5000, 0, nullptr),
};

// SizeSwitch
const ParameterMetaData kSizeSwitch_SizeSwitch[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Verbose is the only setting of the switch itself. The conditions sit in the repeated sections
// and the targets in the Product list.
const SectionMetaData kSizeSwitchSections[] = {
    reg::Section(L"SizeSwitch", kSizeSwitch_SizeSwitch),
};
const SubModuleMetaData kSizeSwitchLists[] = {
    reg::List(L"Product", 0, 5000, nullptr),
};
const wchar_t* const kSizeSwitchRepeatable0Types[] = {L"SizeSwitchSettings"};
// Each section pairs size limits with a product index. Nothing in the tables keeps the ranges of
// two sections from overlapping, so check a new range against the existing ones.
RepeatableSectionMetaData kSizeSwitchRepeatables[] = {
    reg::Repeatable(L"Switch Settings", kSizeSwitchRepeatable0Types, 0, 5000, 0, nullptr),
};

// SizeSwitchSettings
const ParameterMetaData kSizeSwitchSettings_SizeSwitchSettings[] = {
    reg::Int(L"MinSize", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxSize", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinWidth", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxWidth", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"MinHeight", 0, 0, 2147483647, nullptr),
    reg::Int(L"MaxHeight", 2147483647, 0, 2147483647, nullptr),
    reg::Int(L"ProductIndex", 0, 0, 4999, nullptr),
};
// The maxima default to 2147483647, the largest signed 32-bit number, and the minima to 0, so an
// untouched pair sets no limit. To select by width alone, for example 100 to 200, set MinWidth and
// MaxWidth and leave size and height as they are.
const SectionMetaData kSizeSwitchSettingsSections[] = {
    reg::Section(L"SizeSwitchSettings", kSizeSwitchSettings_SizeSwitchSettings),
};

// SickBarcodeReader
const ParameterMetaData kSickBarcodeReader_SickBarcodeReader[] = {
    reg::Int(L"BarcodeBufferSize", 10, 1, 128, nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"ClearBarcodeBufferOnAcquisitionStop", PT_Bool, 0, reg::kOnOff, nullptr),
    reg::Choice(L"ClearBarcodeBufferOnNormalizeEnd", PT_Bool, 0, reg::kOnOff, nullptr),
    reg::Choice(L"ClearBarcodeBufferOnInputSignal", PT_Int, -1, kChoices77, nullptr),
    reg::Choice(L"ErrorOutputSignal", PT_Int, 0, kChoices1, nullptr),
};
// Uses its own value tables: kChoices10 with the two higher rates, and kChoices11 and kChoices12,
// which differ from the tables of the other serial classes in wording and order but not in
// numbers. Parity 0 and StopBits 0 mean none and one.
const ParameterMetaData kSickBarcodeReader_CommunicationParameters[] = {
    reg::Int(L"ComPortNumber", 6, 1, 32, nullptr),
    reg::Choice(L"BaudRate", PT_Int, 9600, kChoices10, nullptr),
    reg::Choice(L"ByteSize", PT_Int, 8, kChoices6, nullptr),
    reg::Choice(L"Parity", PT_Int, 0, kChoices11, nullptr),
    reg::Choice(L"StopBits", PT_Int, 0, kChoices12, nullptr),
    reg::Choice(L"DtrDsr", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"RtsCts", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"XonXoff", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"ReadBufferSize", 1024, 64, 16384, nullptr),
    reg::Int(L"WriteBufferSize", 1024, 64, 16384, nullptr),
    reg::Int(L"ReadTimeout", 100, 1, 1000, nullptr),
    reg::Int(L"WriteTimeout", 100, 1, 1000, nullptr),
};
// Three settings say when the barcode buffer is emptied: on acquisition stop, at the end of
// normalization and on an input signal. All are off by default, but "off" is 0 for the first two
// and -1 for the signal.
const SectionMetaData kSickBarcodeReaderSections[] = {
    reg::Section(L"SickBarcodeReader", kSickBarcodeReader_SickBarcodeReader),
    reg::Section(L"CommunicationParameters", kSickBarcodeReader_CommunicationParameters),
};

// RejectSystem
const ParameterMetaData kRejectSystem_RejectSystem[] = {
    reg::String(L"Name", L"RejectSystem", nullptr),
    reg::Choice(L"DisableRejectDistanceTooShortWarning", PT_Bool, 0, reg::kYesNo, nullptr),
};
// With FirstRejecter at 0 box detection is not used, even though Disabled is No, so both settings
// have to be looked at. Distance starts at its maximum of 12000 and has to be set to suit the
// machine.
const ParameterMetaData kRejectSystem_BoxDetectBank[] = {
    reg::String(L"Name", L"Empty Packages", nullptr),
    reg::Choice(L"Type", PT_Int, 1, kChoices13, nullptr),
    reg::Choice(L"ConveyorStopOnSecondaryCheckError", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"FirstRejecter", PT_Int, 0, kChoices14, nullptr),
    reg::Int(L"Distance", 12000, 100, 12000, nullptr),
    reg::Int(L"MinPulse", 10, 0, 4096, nullptr),
    reg::Int(L"MaxPulse", 1000, 0, 4096, nullptr),
    reg::Choice(L"Disabled", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Only the output and its distance are given here. The size, gray value and pulse limits are part
// of each product's Rejecter, in AdditionalDumpRejecterSettings. OutputSignal starts at 1, which
// is also the default of FirstRejecter in RejectBank, so choose a free output before enabling it.
const ParameterMetaData kRejectSystem_AdditionalDumpRejecter[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"OutputSignal", PT_Int, 1, kChoices15, nullptr),
    reg::Int(L"Distance", 12000, 100, 12000, nullptr),
};
const SectionMetaData kRejectSystemSections[] = {
    reg::Section(L"RejectSystem", kRejectSystem_RejectSystem),
    reg::Section(L"BoxDetectBank", kRejectSystem_BoxDetectBank),
    reg::Section(L"AdditionalDumpRejecter", kRejectSystem_AdditionalDumpRejecter),
};
const wchar_t* const kRejectSystemRepeatable0Types[] = {L"RejectBank"};
const wchar_t* const kRejectSystemRepeatable1Types[] = {L"RejectLane"};
// At least one and at most four reject banks, in line with the bank indexes 0 to 3 that SaveImage
// offers in CoreClasses.cpp. The limit of 72 lanes equals the number of outputs in kChoices15, 8 +
// 32 + 32.
RepeatableSectionMetaData kRejectSystemRepeatables[] = {
    reg::Repeatable(L"RejectBank", kRejectSystemRepeatable0Types, 1, 4, 0, nullptr),
    reg::Repeatable(L"RejectLane", kRejectSystemRepeatable1Types, 0, 72, 0, nullptr),
};

// Rejecter
const ParameterMetaData kRejecter_Rejecter[] = {
    reg::String(L"Name", L"Rejecter", nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"ShowTimes", PT_Bool, 0, reg::kYesNo, nullptr),
};
// RejectSubset and ObjectSet both accept 1 to 1024 and start at 1024. Their limits are
// independent, so keep the subset no larger than the set when editing. OutputSignal 0 means that
// no output is switched.
const ParameterMetaData kRejecter_ConsecutiveReject[] = {
    reg::Choice(L"Enable", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"RejectSubset", 1024, 1, 1024, nullptr),
    reg::Int(L"ObjectSet", 1024, 1, 1024, nullptr),
    reg::Choice(L"OutputSignal", PT_Int, 0, kChoices1, nullptr),
};
// ObjectGrayValue is an Int but ObjectAvgGrayValue is a Double, since an average need not be
// whole. Both may go up to 65536, one more than a 16-bit number can hold, so store them in a wider
// type.
const ParameterMetaData kRejecter_AdditionalDumpRejecterSettings[] = {
    reg::Int(L"ObjectSize", 2000, 2, 2147483647, nullptr),
    reg::Int(L"ObjectGrayValue", 60000, 2, 65536, nullptr),
    reg::Double(L"ObjectAvgGrayValue", 60000, 2, 65536, nullptr),
    reg::Int(L"MinPulse", 10, 0, 4096, nullptr),
    reg::Int(L"MaxPulse", 1000, 0, 4096, nullptr),
};
// The output parameter is named Output here and OutputSignal in the neighbouring sections, though
// both this one and the dump rejecter choose from kChoices15. The default 1 is reject 1 on X12,
// also the first choice of a new RejectBank.
const ParameterMetaData kRejecter_AcceptSignal[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Output", PT_Int, 1, kChoices15, nullptr),
    reg::Int(L"Distance", 12000, 100, 12000, nullptr),
    reg::Int(L"MinPulse", 10, 0, 4096, nullptr),
    reg::Int(L"MaxPulse", 1000, 0, 4096, nullptr),
};
const SectionMetaData kRejecterSections[] = {
    reg::Section(L"Rejecter", kRejecter_Rejecter),
    reg::Section(L"ConsecutiveReject", kRejecter_ConsecutiveReject),
    reg::Section(L"AdditionalDumpRejecterSettings", kRejecter_AdditionalDumpRejecterSettings),
    reg::Section(L"AcceptSignal", kRejecter_AcceptSignal),
};
const wchar_t* const kRejecterRepeatable0Types[] = {L"RejectBankControl"};
// The title RejectBank is the same as in RejectSystem, but the sections here are of class
// RejectBankControl. RejectBank holds the wiring for the lane and RejectBankControl the timing for
// one product. Both allow 1 to 4, so a changed limit belongs in both.
RepeatableSectionMetaData kRejecterRepeatables[] = {
    reg::Repeatable(L"RejectBank", kRejecterRepeatable0Types, 1, 4, 0, nullptr),
};

// RejectLane
const ParameterMetaData kRejectLane_RejectLane[] = {
    reg::Int(L"StartPixel", 0, 0, 12383, nullptr),
    reg::Int(L"EndPixel", 0, 0, 12383, nullptr),
};
// Both ends start at 0 and may go up to 12383. Unlike the lane position in CoreClasses.cpp these
// are signed Int values, so watch the types when the two are compared.
const SectionMetaData kRejectLaneSections[] = {
    reg::Section(L"RejectLane", kRejectLane_RejectLane),
};

// RejectBank
const ParameterMetaData kRejectBank_RejectBank[] = {
    reg::String(L"Name", L"Contaminant", nullptr),
    reg::Choice(L"FirstRejecter", PT_Int, 1, kChoices15, nullptr),
    reg::Choice(L"RejectPulseType", PT_Int, 0, kChoices16, nullptr),
    reg::Choice(L"EnableRejectVerify", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"RejectVerifyDelay", 500, 4, 8188, nullptr),
    reg::Choice(L"ConveyorStopOnRejectVerifyError", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"FolvaneDiverter", PT_Int, 0, kChoices17, nullptr),
    reg::Choice(L"BankPriority", PT_Int, 0, kChoices18, nullptr),
};
// FirstRejecter chooses from kChoices15, which has no entry for "none", so each bank has an
// output; the default is reject 1 on X12. The diverter is different: its default 0 switches it
// off. RejectVerifyDelay counts only when EnableRejectVerify is on.
const SectionMetaData kRejectBankSections[] = {
    reg::Section(L"RejectBank", kRejectBank_RejectBank),
};

// RejectBankControl
const ParameterMetaData kRejectBankControl_RejectBankControl[] = {
    reg::Choice(L"Rejecter Distance Correction", PT_Int, 0, kChoices19, nullptr),
    reg::Int(L"Distance", 12000, 100, 12000, nullptr),
    reg::Int(L"High Speed", 0, 0, 10000, nullptr),
    reg::Int(L"Low Speed Distance", 100, 100, 12000, nullptr),
    reg::Int(L"Low Speed", 0, 0, 10000, nullptr),
    reg::Int(L"MinPulse", 10, 0, 4096, nullptr),
    reg::Int(L"MaxPulse", 1000, 0, 4096, nullptr),
    reg::Int(L"MinWidth", 10, 0, 4096, nullptr),
    reg::Choice(L"Disabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"FolvaneDiverterDistance", 2000, 100, 12000, nullptr),
    reg::Int(L"FolvaneMinDiverterPulse", 10, 0, 4096, nullptr),
    reg::Int(L"FolvaneMaxDiverterPulse", 1000, 0, 4096, nullptr),
    reg::Int(L"RejectLanesOffset", 0, -500, 500, nullptr),
};
// Distance belongs with High Speed and Low Speed Distance with Low Speed, giving the correction
// two points. The setup states 2 and 3 of the first parameter are named after these points.
// RejectLanesOffset is the only value in this class that can be negative.
const SectionMetaData kRejectBankControlSections[] = {
    reg::Section(L"RejectBankControl", kRejectBankControl_RejectBankControl),
};

// MarqueeString
const ParameterMetaData kMarqueeString_MarqueeString[] = {
    reg::Choice(L"DisplayType", PT_Int, 0, kChoices78, nullptr),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices20, nullptr),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices21, nullptr),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices22, nullptr),
    reg::String(L"DisplayString", L"", nullptr),
};
// DisplayType and the LabelType of PrintLabel share kChoices78, so a text type added to that table
// appears in both and has to be handled by both the marquee and the printer.
const SectionMetaData kMarqueeStringSections[] = {
    reg::Section(L"MarqueeString", kMarqueeString_MarqueeString),
};

// Marquee
const ParameterMetaData kMarquee_Marquee[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Choice(L"DisplayCondition", PT_Int, 0, kChoices23, nullptr),
};
// Concerns what a product shows and when. The port of the marquee is set once for the machine, in
// MarqueeConnection.
const SectionMetaData kMarqueeSections[] = {
    reg::Section(L"Marquee", kMarquee_Marquee),
};
const wchar_t* const kMarqueeRepeatable0Types[] = {L"MarqueeString"};
// kNoLimit leaves the number of strings open and 0 allows a marquee without any. Size, style and
// colour are set for each string and not for the whole marquee.
RepeatableSectionMetaData kMarqueeRepeatables[] = {
    reg::Repeatable(L"MarqueeString", kMarqueeRepeatable0Types, 0, kNoLimit, 0, L"Add MarqueeString to print."),
};

// Inkjet_Printer
const ParameterMetaData kInkjet_Printer_Inkjet_Printer[] = {
    reg::Int(L"Distance", 2000, 0, 100000, nullptr),
    reg::Choice(L"COM-Port", PT_Int, 7, kChoices9, nullptr),
    reg::Choice(L"Baud-Rate", PT_Int, 2400, kChoices24, nullptr),
    reg::Choice(L"Byte-Size", PT_Int, 8, kChoices6, nullptr),
    reg::Choice(L"Parity", PT_Int, 0, kChoices7, nullptr),
    reg::Choice(L"Stop-Bits", PT_Int, 0, kChoices8, nullptr),
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, nullptr),
};
// The names here have hyphens, "COM-Port" and "Baud-Rate", where the classes with
// CommunicationParameters write ComPortNumber and BaudRate. The rate starts at 2400, not 9600, and
// there are no settings for flow control, buffers or timeouts.
const SectionMetaData kInkjet_PrinterSections[] = {
    reg::Section(L"Inkjet_Printer", kInkjet_Printer_Inkjet_Printer),
};

// InkjetPrinterSystem
const wchar_t* const kInkjetPrinterSystemRepeatable0Types[] = {L"Inkjet_Printer"};
// This is all the class consists of, as it has no sections of its own. It allows up to eight
// printers, each with its own port and distance.
RepeatableSectionMetaData kInkjetPrinterSystemRepeatables[] = {
    reg::Repeatable(L"InkjetPrinterSection", kInkjetPrinterSystemRepeatable0Types, 0, 8, 0, nullptr),
};

// PrintLabel
const ParameterMetaData kPrintLabel_PrintLabel[] = {
    reg::Choice(L"LabelType", PT_Int, 0, kChoices78, nullptr),
    reg::Int(L"LabelFontSize", 20, 4, 999, nullptr),
    reg::String(L"LabelString", L"", nullptr),
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, nullptr),
};
// Enabled belongs to the single label, so a label can be kept in the configuration without being
// printed.
const SectionMetaData kPrintLabelSections[] = {
    reg::Section(L"PrintLabel", kPrintLabel_PrintLabel),
};

// InkjetPrinter
const ParameterMetaData kInkjetPrinter_InkjetPrinter[] = {
    reg::Int(L"PrinterIdx", 0, 0, 2147483647, nullptr),
    reg::Choice(L"PrinterType", PT_Int, 0, kChoices25, nullptr),
    reg::Choice(L"PrinterResolution", PT_Int, 203, kChoices79, nullptr),
    reg::Choice(L"PrinterUnit", PT_Int, 0, kChoices26, nullptr),
    reg::Choice(L"MarqueeFontSize", PT_Int, 0, kChoices27, nullptr),
    reg::Choice(L"MarqueeFontColor", PT_Int, 0, kChoices28, nullptr),
    reg::Int(L"LeftOffset", 0, 0, 10000, nullptr),
    reg::Int(L"BottomOffset", 0, 0, 10000, nullptr),
    reg::Int(L"LineSpacing", 125, 100, 300, nullptr),
    reg::Choice(L"PrintCondition", PT_Int, 0, kChoices29, nullptr),
    reg::Choice(L"Leading Control Character", PT_Int, -1, kChoices30, nullptr),
    reg::Choice(L"Trailing Control Character", PT_Int, -1, kChoices30, nullptr),
    reg::Choice(L"Label Separator", PT_Int, -1, kChoices80, nullptr),
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Resolution and unit come from separate tables: the first holds the dpi figure itself, the second
// only a code. The control characters start at -1, so nothing is sent before or after the text
// until one is chosen.
const SectionMetaData kInkjetPrinterSections[] = {
    reg::Section(L"InkjetPrinter", kInkjetPrinter_InkjetPrinter),
};
const wchar_t* const kInkjetPrinterRepeatable0Types[] = {L"PrintLabel"};
RepeatableSectionMetaData kInkjetPrinterRepeatables[] = {
    reg::Repeatable(L"PrintLabel", kInkjetPrinterRepeatable0Types, 0, kNoLimit, 0, L"Add labels to print."),
};

// BraktonBatchManager
const ParameterMetaData kBraktonBatchManager_BraktonBatchManager[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
};
const ParameterMetaData kBraktonBatchManager_Database[] = {
    reg::String(L"Database Server", L"localhost", nullptr),
    reg::String(L"Database Instance", L"SQLEXPRESS", nullptr),
    reg::String(L"Username", L"norvo", nullptr),
    reg::String(L"Password", L"", nullptr),
};
// The three outputs choose from the same list and start at 0, no output. The list does not keep
// two of them from naming the same connector, so check that each used one is different.
const ParameterMetaData kBraktonBatchManager_OutputSignals[] = {
    reg::Choice(L"PrimarySignal", PT_Int, 0, kChoices1, nullptr),
    reg::Choice(L"LeanCorrectionSignal", PT_Int, 0, kChoices1, nullptr),
    reg::Choice(L"FatCorrectionSignal", PT_Int, 0, kChoices1, nullptr),
};
// The upper limit of MaxPrimaryPerIteration is the largest finite double, so in effect only the
// lower limit of 0 applies. ScrewDelay is unsigned and ends at 60.
const ParameterMetaData kBraktonBatchManager_ProcessingParameters[] = {
    reg::UInt(L"ScrewDelay", 0, 0, 60, nullptr),
    reg::Double(L"MaxPrimaryPerIteration", 500, 0, 1.7976931348623157e+308, nullptr),
};
const SectionMetaData kBraktonBatchManagerSections[] = {
    reg::Section(L"BraktonBatchManager", kBraktonBatchManager_BraktonBatchManager),
    reg::Section(L"Database", kBraktonBatchManager_Database),
    reg::Section(L"OutputSignals", kBraktonBatchManager_OutputSignals),
    reg::Section(L"ProcessingParameters", kBraktonBatchManager_ProcessingParameters),
};

// QuorvelRejecter
const ParameterMetaData kQuorvelRejecter_QuorvelRejecter[] = {
    reg::String(L"Name", L"QuorvelRejecter", nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"ShowTimes", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"RejectDetectSignal", PT_Int, 41, kChoices15, nullptr),
};
// Distance runs from 300 to 6000 here, against 100 to 12000 in RejectBankControl. A distance taken
// over from a normal reject bank may therefore be out of range, its default of 12000 among them.
const ParameterMetaData kQuorvelRejecter_AirAndInkBank[] = {
    reg::Int(L"Distance", 1600, 300, 6000, nullptr),
    reg::Int(L"MinPulse", 10, 0, 4096, nullptr),
    reg::Int(L"MaxPulse", 1000, 0, 4096, nullptr),
    reg::Int(L"MinWidth", 10, 0, 4096, nullptr),
    reg::Choice(L"Disabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"AdditionalAirTime", 250, 10, 5000, nullptr),
};
// RejectDetectSignal starts at 41, which kChoices15 lists as the last output of extension A, since
// 9 + 32 = 41. There is a single fixed bank section here, where Rejecter has one to four repeated
// ones.
const SectionMetaData kQuorvelRejecterSections[] = {
    reg::Section(L"QuorvelRejecter", kQuorvelRejecter_QuorvelRejecter),
    reg::Section(L"AirAndInkBank", kQuorvelRejecter_AirAndInkBank),
};

// RejectBinLock
const ParameterMetaData kRejectBinLock_RejectBinLock[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Lock Output Signal", PT_Int, 1, kChoices31, nullptr),
    reg::Choice(L"Bin Open Input Signal", PT_Int, 4, kChoices32, nullptr),
    reg::Int(L"MaxOpenTime", 30, 20, 300, nullptr),
    reg::Choice(L"ConveyorStopOnError", PT_Bool, 1, reg::kYesNo, nullptr),
};
// The lock output starts at 1 (X27) and the bin input at 4 (X49), from two tables with unrelated
// numbering. ConveyorStopOnError is Yes by default, while the similar settings in RejectSystem and
// RejectBank start as No.
const SectionMetaData kRejectBinLockSections[] = {
    reg::Section(L"RejectBinLock", kRejectBinLock_RejectBinLock),
};

// Machine
const ParameterMetaData kMachine_MachineIdentification[] = {
    reg::String(L"MachineName", L"", nullptr),
    reg::Choice(L"MachineType", PT_Int, 0, kChoices33, nullptr),
    reg::Choice(L"XRCType", PT_Int, 1, kChoices34, nullptr),
    reg::String(L"SerialNumber", L"", nullptr),
};
// A 0 has two meanings in this section: SaveImages 0 saves no images, but StoreData 0 stores all
// data. StoreData therefore cannot be used to turn storing off; that is the task of
// DatabaseConnection.
const ParameterMetaData kMachine_Database[] = {
    reg::Choice(L"DatabaseConnection", PT_Int, 0, kChoices81, nullptr),
    reg::UInt(L"Port", 50000, 1, 65535, nullptr),
    reg::String(L"Note", L"", nullptr),
    reg::Choice(L"SaveImages", PT_Int, 0, kChoices82, nullptr),
    reg::Choice(L"StoreData", PT_Int, 0, kChoices83, nullptr),
    reg::Choice(L"ShowTimes", PT_Bool, 0, reg::kYesNo, nullptr),
};
const ParameterMetaData kMachine_LIFSettings[] = {
    reg::Choice(L"LIFSamplingFrequency", PT_Int, 800, kChoices35, nullptr),
    reg::Choice(L"LIFClockFrequency", PT_Int, 8, kChoices36, nullptr),
    reg::Choice(L"LinesPerBuf", PT_Int, 8, kChoices37, nullptr),
    reg::Choice(L"FilterMode", PT_Bool, 1, reg::kYesNo, nullptr),
};
// The watchdog default of 15000 is also its minimum, so the time can only be made longer. Its
// maximum of 65534 still fits an unsigned 16-bit number.
const ParameterMetaData kMachine_IOBSettings[] = {
    reg::Int(L"IORate", 63, 0, 63, nullptr),
    reg::Int(L"WatchdogTimeout", 15000, 15000, 65534, nullptr),
};
// The dark and bright windows both start as 1 to 65535. Of the values a 16-bit reading can have,
// only 0 lies outside, so the check is almost open until the limits are narrowed. Each minimum and
// maximum is set on its own, so keep them in order.
const ParameterMetaData kMachine_SensorSettings[] = {
    reg::Int(L"IgnoreLeadingPixels", 0, 0, 2147483647, nullptr),
    reg::Int(L"IgnoreTrailingPixels", 0, 0, 2147483647, nullptr),
    reg::Int(L"DarkMin", 1, 0, 65535, nullptr),
    reg::Int(L"DarkMax", 65535, 0, 65535, nullptr),
    reg::Int(L"BrightMin", 1, 0, 65535, nullptr),
    reg::Int(L"BrightMax", 65535, 0, 65535, nullptr),
    reg::Int(L"SensorSwingPercentage", 5, 0, 100, nullptr),
    reg::Int(L"LSGain", 1, 1, 12, nullptr),
};
// DetectorBoxCount goes from 1 to 4, matching the positions A to D, each with a name and an
// orientation. A fifth box would need two more parameters as well as a higher limit. LowThreshold
// and HighThreshold share the range 8 to 160, so their order, 10 below 35 by default, has to be
// kept by whoever edits them.
const ParameterMetaData kMachine_Acquisition[] = {
    reg::Choice(L"LineType", PT_Int, 0, kChoices38, nullptr),
    reg::Int(L"LineTime", 1500, 100, 100000, nullptr),
    reg::String(L"DetectorIPAddress", L"192.168.1.1", nullptr),
    reg::Int(L"DetectorPort", 5556, 0, 65535, nullptr),
    reg::Choice(L"ConveyorLeftToRight", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Choice(L"IsNewQuelix", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"IsHarnelMode", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"KYF01Threshold", 123, 0, 10000, nullptr),
    reg::Choice(L"Sensitivity", PT_Int, 0, kChoices39, nullptr),
    reg::Int(L"DetectorBoxCount", 1, 1, 4, nullptr),
    reg::String(L"DetectorOnPositionA", L"", nullptr),
    reg::String(L"DetectorOnPositionB", L"", nullptr),
    reg::String(L"DetectorOnPositionC", L"", nullptr),
    reg::String(L"DetectorOnPositionD", L"", nullptr),
    reg::Choice(L"DetectorOrientationA", PT_Int, 0, kChoices40, nullptr),
    reg::Choice(L"DetectorOrientationB", PT_Int, 0, kChoices40, nullptr),
    reg::Choice(L"DetectorOrientationC", PT_Int, 0, kChoices40, nullptr),
    reg::Choice(L"DetectorOrientationD", PT_Int, 0, kChoices40, nullptr),
    reg::Choice(L"VJTHighSpeedMode", PT_Int, 0, kChoices41, nullptr),
    reg::Int(L"LowThreshold", 10, 8, 160, nullptr),
    reg::Int(L"HighThreshold", 35, 8, 160, nullptr),
    reg::Choice(L"TimestampSource", PT_Int, 0, kChoices42, nullptr),
    reg::Choice(L"EncoderDirection", PT_Int, 0, kChoices43, nullptr),
    reg::Choice(L"EncoderMode", PT_Int, 0, kChoices44, nullptr),
    reg::Choice(L"UseExternalLineTrigger", PT_Bool, 0, reg::kYesNo, nullptr),
};
// LinesPerBuffer here offers 16 to 128 and is a different setting from LinesPerBuf in LIFSettings,
// which offers 1 to 8. The names are easily mistaken for each other.
const ParameterMetaData kMachine_KLDetector[] = {
    reg::Choice(L"Type", PT_Int, 1, kChoices45, nullptr),
    reg::Choice(L"IsDualEnergy", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"NumBoards", 5, 0, 20, nullptr),
    reg::Choice(L"LinesPerBuffer", PT_Int, 32, kChoices46, nullptr),
};
const ParameterMetaData kMachine_BeltSlippageDetection[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"Threshold", 85, 25, 100, nullptr),
};
// Voltage and current are limited separately. Their maxima together, 140 kV at 8 mA, would be 1120
// W, more than any wattage named in kChoices47, so the rating of the chosen generator has to be
// observed when setting them. The default of 70 kV at 0.1 mA comes to 7 W. The units are part of
// the parameter names.
const ParameterMetaData kMachine_Generator[] = {
    reg::Choice(L"Generator", PT_Int, 0, kChoices47, nullptr),
    reg::Double(L"Voltage(kV)", 70, 35, 140, nullptr),
    reg::Double(L"Current(mA)", 0.1, 0.01, 8, nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"IP address", L"192.168.1.4", nullptr),
    reg::Int(L"Port", 50001, 0, 65535, nullptr),
};
const ParameterMetaData kMachine_ZJWBoard[] = {
    reg::Double(L"PVmax", 10, 1, 10000, nullptr),
};
// The blind diode range matters only when UseBlindDiodes is on, and both ends start at 0.
// FullScaleDelaySec cannot go below 2, while NormalizationDelaySec may be 0. Switching
// normalization off is done through value 2 of NormalizationConfirmation and not through a
// separate flag.
const ParameterMetaData kMachine_Normalization[] = {
    reg::Int(L"NormalizationDelaySec", 0, 0, 120, nullptr),
    reg::Int(L"FullScaleDelaySec", 2, 2, 120, nullptr),
    reg::Choice(L"AutoNormalize", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"UseBlindDiodes", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"FirstBlindDiode", 0, 0, 4095, nullptr),
    reg::Int(L"LastBlindDiode", 0, 0, 4095, nullptr),
    reg::Choice(L"NormalizationConfirmation", PT_Int, 0, kChoices48, nullptr),
    reg::Int(L"NormalizationConfirmationDelay", 1800, 60, 2147483647, nullptr),
    reg::Choice(L"UseDynamicNormalizationConfirmationDelay", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"NormalizeWithExternalTrigger", PT_Bool, 0, reg::kYesNo, nullptr),
};
const ParameterMetaData kMachine_DemoAcquisition[] = {
    reg::Choice(L"InvertDemoImages", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"DemoImageDelay", 1500, 0, 60000, nullptr),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"Gap", 1, 0, 1000, nullptr),
};
// OutputSignal has no "None" entry, so Enabled alone decides whether a stop signal is given. The
// default is 1, X27, which is also the default lock output of RejectBinLock; pick different
// outputs if both are used.
const ParameterMetaData kMachine_ConveyorStopSignal[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"OutputSignal", PT_Int, 1, kChoices31, nullptr),
};
// RejectVerify n always includes extension connector Xn, so input 3 is on X3. Only the first four
// can take a second source from the IO board. Keep each row with its own table, since the bits in
// the tables belong to one input.
const ParameterMetaData kMachine_RejectVerifyPhotoEyeWiring[] = {
    reg::Choice(L"RejectVerify1 PhotoEye", PT_Int, 0, kChoices49, nullptr),
    reg::Choice(L"RejectVerify2 PhotoEye", PT_Int, 0, kChoices50, nullptr),
    reg::Choice(L"RejectVerify3 PhotoEye", PT_Int, 0, kChoices51, nullptr),
    reg::Choice(L"RejectVerify4 PhotoEye", PT_Int, 0, kChoices52, nullptr),
    reg::Choice(L"RejectVerify5 PhotoEye", PT_Int, 0, kChoices53, nullptr),
    reg::Choice(L"RejectVerify6 PhotoEye", PT_Int, 0, kChoices54, nullptr),
    reg::Choice(L"RejectVerify7 PhotoEye", PT_Int, 0, kChoices55, nullptr),
    reg::Choice(L"RejectVerify8 PhotoEye", PT_Int, 0, kChoices56, nullptr),
};
// The value 1 means output X27 here. It is not one of the photo eye bits of the sections around
// it, where 1 stands for PhotoEye1, so it must stay out of that mask.
const ParameterMetaData kMachine_RejectVerifyOutputWiring[] = {
    reg::Choice(L"RejectVerifyError Output", PT_Int, 0, kChoices57, nullptr),
};
// Detection n sits on extension connector X(8 + n): the first on X9 and the eighth on X16. This
// leaves X1 to X8 to reject verify, so the two sections do not compete for an extension input.
const ParameterMetaData kMachine_EmptyPackageDetectPhotoEyeWiring[] = {
    reg::Choice(L"EmptyPackageDetect1 PhotoEye", PT_Int, 0, kChoices58, nullptr),
    reg::Choice(L"EmptyPackageDetect2 PhotoEye", PT_Int, 0, kChoices59, nullptr),
    reg::Choice(L"EmptyPackageDetect3 PhotoEye", PT_Int, 0, kChoices60, nullptr),
    reg::Choice(L"EmptyPackageDetect4 PhotoEye", PT_Int, 0, kChoices61, nullptr),
    reg::Choice(L"EmptyPackageDetect5 PhotoEye", PT_Int, 0, kChoices62, nullptr),
    reg::Choice(L"EmptyPackageDetect6 PhotoEye", PT_Int, 0, kChoices63, nullptr),
    reg::Choice(L"EmptyPackageDetect7 PhotoEye", PT_Int, 0, kChoices64, nullptr),
    reg::Choice(L"EmptyPackageDetect8 PhotoEye", PT_Int, 0, kChoices65, nullptr),
};
// Each eye starts as Unused. An IO board eye chosen here may also be named in the two sections
// above; as each use has its own bit, the settings do not overwrite one another.
const ParameterMetaData kMachine_AcquisitionPhotoEyeWiring[] = {
    reg::Choice(L"Acquisition1 PhotoEye", PT_Int, 0, kChoices66, nullptr),
    reg::Choice(L"Acquisition2 PhotoEye", PT_Int, 0, kChoices67, nullptr),
    reg::Choice(L"Acquisition3 PhotoEye", PT_Int, 0, kChoices68, nullptr),
    reg::Choice(L"Acquisition4 PhotoEye", PT_Int, 0, kChoices69, nullptr),
};
// Each signal has a delay of its own, from 0 to 60 with a default of 5, which counts only when the
// signal is marked as connected. With 0 an error would follow the signal at once.
const ParameterMetaData kMachine_AirConditionWiring[] = {
    reg::Choice(L"CompressorMalfunction Signal Connected", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"CompressorMalfunction Error Delay", 5, 0, 60, nullptr),
    reg::Choice(L"InsufficientCoolingWaterFlow Signal Connected", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"Water Flow Error Delay", 5, 0, 60, nullptr),
};
const ParameterMetaData kMachine_SafetySystem[] = {
    reg::Choice(L"Safety System", PT_Int, 0, kChoices70, nullptr),
    reg::Choice(L"Safety System COM Port", PT_Int, 2, kChoices9, nullptr),
    reg::Choice(L"Verbose", PT_Int, 0, reg::kYesNo, nullptr),
};
// The defaults 7, 1 and 1 are codes from their tables. Scintillator and DetectorBox have a single
// choice each, so in practice only the voltage, the geometry switch and Enabled can be varied.
const ParameterMetaData kMachine_DetectorCompensation[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"kV", PT_Int, 7, kChoices71, nullptr),
    reg::Choice(L"Scintillator", PT_Int, 1, kChoices72, nullptr),
    reg::Choice(L"DetectorBox", PT_Int, 1, kChoices73, nullptr),
    reg::Choice(L"GeoCorrect", PT_Bool, 0, reg::kYesNo, nullptr),
};
// Unlike the other classes in this file that have sections, Machine has none that bears its own
// name; the general data is in MachineIdentification. Names such as Enabled, Verbose and Port
// occur in several of these sections, so a value is found only by section and name together.
const SectionMetaData kMachineSections[] = {
    reg::Section(L"MachineIdentification", kMachine_MachineIdentification),
    reg::Section(L"Database", kMachine_Database),
    reg::Section(L"LIFSettings", kMachine_LIFSettings),
    reg::Section(L"IOBSettings", kMachine_IOBSettings),
    reg::Section(L"SensorSettings", kMachine_SensorSettings),
    reg::Section(L"Acquisition", kMachine_Acquisition),
    reg::Section(L"KLDetector", kMachine_KLDetector),
    reg::Section(L"BeltSlippageDetection", kMachine_BeltSlippageDetection),
    reg::Section(L"Generator", kMachine_Generator),
    reg::Section(L"ZJWBoard", kMachine_ZJWBoard),
    reg::Section(L"Normalization", kMachine_Normalization),
    reg::Section(L"DemoAcquisition", kMachine_DemoAcquisition),
    reg::Section(L"ConveyorStopSignal", kMachine_ConveyorStopSignal),
    reg::Section(L"RejectVerifyPhotoEyeWiring", kMachine_RejectVerifyPhotoEyeWiring),
    reg::Section(L"RejectVerifyOutputWiring", kMachine_RejectVerifyOutputWiring),
    reg::Section(L"EmptyPackageDetectPhotoEyeWiring", kMachine_EmptyPackageDetectPhotoEyeWiring),
    reg::Section(L"AcquisitionPhotoEyeWiring", kMachine_AcquisitionPhotoEyeWiring),
    reg::Section(L"AirConditionWiring", kMachine_AirConditionWiring),
    reg::Section(L"SafetySystem", kMachine_SafetySystem),
    reg::Section(L"DetectorCompensation", kMachine_DetectorCompensation),
};
// Only one of the three can be present, as the list row below allows a single entry. DemoShutter
// has no parameters but is registered all the same, so that this name can be resolved.
const wchar_t* const kMachineList0Kinds[] = {L"GVCalibShutterServo", L"MDriveCalibShutterStepper", L"DemoShutter"};
// All of these modules are optional and occur at most once. "Calibration Shutter" is a title
// without a class of that name, so its row passes the kinds; the other rows use the class name
// itself.
const SubModuleMetaData kMachineLists[] = {
    reg::List(L"Calibration Shutter", 0, 1, nullptr, kMachineList0Kinds),
    reg::List(L"RadShutter", 0, 1, nullptr),
    reg::List(L"FrequencyDrive", 0, 1, nullptr),
    reg::List(L"BatchQueueManager", 0, 1, nullptr),
    reg::List(L"RejectBinLock", 0, 1, nullptr),
    reg::List(L"MarqueeConnection", 0, 1, nullptr),
    reg::List(L"RFIDPlateCodeReader", 0, 1, nullptr),
};
const wchar_t* const kMachineRepeatable0Types[] = {L"PixelZone"};
const wchar_t* const kMachineRepeatable1Types[] = {L"LifBoard"};
const wchar_t* const kMachineRepeatable2Types[] = {L"DefinedMessage"};
// LifBoard is the only one that must be present, with 1 to 14 sections. For the other two the
// title differs from the class: IgnorePixelZone holds PixelZone sections and "Definable Messages"
// holds DefinedMessage sections.
RepeatableSectionMetaData kMachineRepeatables[] = {
    reg::Repeatable(L"IgnorePixelZone", kMachineRepeatable0Types, 0, 64, 0, nullptr),
    reg::Repeatable(L"LifBoard", kMachineRepeatable1Types, 1, 14, 0, nullptr),
    reg::Repeatable(L"Definable Messages", kMachineRepeatable2Types, 0, 25, 0, L" This section configures messages to pop up on certain signals."),
};

// DefinedMessage
const ParameterMetaData kDefinedMessage_DefinedMessage[] = {
    reg::String(L"Message", L"No message defined!", nullptr),
    reg::Choice(L"InputSignal", PT_Int, 0, kChoices74, nullptr),
    reg::Int(L"Delay", 0, 0, 300, nullptr),
    reg::Choice(L"OutputSignal", PT_Int, 0, kChoices1, nullptr),
    reg::Choice(L"Type", PT_Int, 0, kChoices75, nullptr),
    reg::Choice(L"ConveyorStop", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"OutputOnClose", PT_Int, 0, kChoices1, nullptr),
    reg::Int(L"OutputOnCloseDuration", 250, 100, 1000, nullptr),
};
// InputSignal 0 is PhotoEye1, a real input, while OutputSignal 0 and OutputOnClose 0 mean no
// output. A message therefore always has a triggering input, so set it on purpose.
// OutputOnCloseDuration matters only when OutputOnClose names an output.
const SectionMetaData kDefinedMessageSections[] = {
    reg::Section(L"DefinedMessage", kDefinedMessage_DefinedMessage),
};

// LifBoard
const ParameterMetaData kLifBoard_LifBoard[] = {
    reg::Int(L"NumBoardsOnLIF", 5, 0, 64, nullptr),
    reg::Choice(L"ReadoutInverse", PT_Bool, 0, reg::kYesNo, nullptr),
};
const SectionMetaData kLifBoardSections[] = {
    reg::Section(L"LifBoard", kLifBoard_LifBoard),
};

// PixelZone
const ParameterMetaData kPixelZone_PixelZone[] = {
    reg::Int(L"StartPixel", 0, 0, 2147483647, nullptr),
    reg::Int(L"EndPixel", 0, 0, 2147483647, nullptr),
};
// The pixels are signed Int values without a practical upper limit, so a zone may be set beyond
// the width of the detector. A reader has to limit it to the real number of pixels.
const SectionMetaData kPixelZoneSections[] = {
    reg::Section(L"PixelZone", kPixelZone_PixelZone),
};

// RadShutter
const ParameterMetaData kRadShutter_RadShutter[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Int(L"Epsilon", 150, 1, 500, nullptr),
};
const SectionMetaData kRadShutterSections[] = {
    reg::Section(L"RadShutter", kRadShutter_RadShutter),
};

// FrequencyDrive
const ParameterMetaData kFrequencyDrive_FrequencyDrive[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"VFD Model", PT_Int, 2, kChoices84, nullptr),
    reg::Choice(L"COM-Port", PT_Int, 15, kChoices9, nullptr),
    reg::OpenChoice(L"Modbus Device Address", 1, nullptr),  // choices not named yet
};
// The drive is reached through a COM port, 15 by default, and a device address on it. Both have to
// agree with the settings of the drive.
const SectionMetaData kFrequencyDriveSections[] = {
    reg::Section(L"FrequencyDrive", kFrequencyDrive_FrequencyDrive),
};

// MDriveCalibShutterStepper
const ParameterMetaData kMDriveCalibShutterStepper_MDriveCalibShutterStepper[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::OpenChoice(L"COM-Port", 5, nullptr),  // choices not named yet
};
// The port starts at 5, the same as in GVCalibShutterServo. That is no conflict, because Machine
// accepts only one calibration shutter at a time.
const SectionMetaData kMDriveCalibShutterStepperSections[] = {
    reg::Section(L"MDriveCalibShutterStepper", kMDriveCalibShutterStepper_MDriveCalibShutterStepper),
};

// GVCalibShutterServo
const ParameterMetaData kGVCalibShutterServo_GVCalibShutterServo[] = {
    reg::OpenChoice(L"Verbose", 1, nullptr),  // choices not named yet
    reg::Choice(L"COM-Port", PT_Int, 5, kChoices9, nullptr),
};
const SectionMetaData kGVCalibShutterServoSections[] = {
    reg::Section(L"GVCalibShutterServo", kGVCalibShutterServo_GVCalibShutterServo),
};

// MarqueeConnection
const ParameterMetaData kMarqueeConnection_MarqueeConnection[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, nullptr),
    reg::Choice(L"COM-Port", PT_Int, 7, kChoices9, nullptr),
    reg::Choice(L"Baud-Rate", PT_Int, 9600, kChoices24, nullptr),
    reg::Choice(L"Byte-Size", PT_Int, 8, kChoices6, nullptr),
    reg::Choice(L"Parity", PT_Int, 0, kChoices7, nullptr),
    reg::Choice(L"Stop-Bits", PT_Int, 0, kChoices8, nullptr),
};
// The default port 7 is also that of Inkjet_Printer, so one of them has to be moved when both
// devices are connected. The rates differ, 9600 here and 2400 there. The parameter names have
// hyphens as in that class.
const SectionMetaData kMarqueeConnectionSections[] = {
    reg::Section(L"MarqueeConnection", kMarqueeConnection_MarqueeConnection),
};

// BatchQueueManager
const ParameterMetaData kBatchQueueManager_BatchQueueManager[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::String(L"Database Server", L"localhost", nullptr),
    reg::UInt(L"Server Port", 5432, 1024, 65535, nullptr),
    reg::String(L"Database Name", L"dozazavev", nullptr),
    reg::String(L"Username", L"batch", nullptr),
    reg::String(L"Password", L"", nullptr),
    reg::Choice(L"IOB Alarm Signal", PT_Int, 0, kChoices1, nullptr),
    reg::UInt(L"Polling Interval [s]", 4, 2, 10, nullptr),
};
// The polling interval is in seconds, so the default of 4 gives 15 queries a minute and the limits
// of 2 and 10 give 30 and 6. The alarm output starts at 0, which switches none.
const SectionMetaData kBatchQueueManagerSections[] = {
    reg::Section(L"BatchQueueManager", kBatchQueueManager_BatchQueueManager),
};

// RFIDPlateCodeReader
const ParameterMetaData kRFIDPlateCodeReader_RFIDPlateCodeReader[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"COM-Port", PT_Int, 4, kChoices9, nullptr),
};
const SectionMetaData kRFIDPlateCodeReaderSections[] = {
    reg::Section(L"RFIDPlateCodeReader", kRFIDPlateCodeReader_RFIDPlateCodeReader),
};

// DemoShutter

} // namespace

// Adds the classes in the order of their tables above, with the same arguments as
// RegisterCoreClasses: name, three pointer and count pairs, and an empty string. It has to be
// given the same repository, since Lane, Setup and Product name classes added here. A new class
// needs its tables above and a call here; without the call its name stays unknown to the lists
// that mention it.
void RegisterDeviceClasses(MetaDataRepository& r) {
    r.AddMetaData(L"ValidationUser", kValidationUserSections, std::size(kValidationUserSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"GuiSettings", kGuiSettingsSections, std::size(kGuiSettingsSections), nullptr, 0, kGuiSettingsRepeatables, std::size(kGuiSettingsRepeatables), L"");
    r.AddMetaData(L"SupportContact", kSupportContactSections, std::size(kSupportContactSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"TextFileExport", kTextFileExportSections, std::size(kTextFileExportSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BMPExport", kBMPExportSections, std::size(kBMPExportSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"Plimsar", kPlimsarSections, std::size(kPlimsarSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"PlimsarCode128", kPlimsarCode128Sections, std::size(kPlimsarCode128Sections), nullptr, 0, kPlimsarCode128Repeatables, std::size(kPlimsarCode128Repeatables), L"");
    r.AddMetaData(L"RS232SetupSwitch", kRS232SetupSwitchSections, std::size(kRS232SetupSwitchSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RS232VeltamorSerialCom", kRS232VeltamorSerialComSections, std::size(kRS232VeltamorSerialComSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"DrusselSerialServerLink", kDrusselSerialServerLinkSections, std::size(kDrusselSerialServerLinkSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"DrusselSocketServerLink", kDrusselSocketServerLinkSections, std::size(kDrusselSocketServerLinkSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BCSwitchSettings", kBCSwitchSettingsSections, std::size(kBCSwitchSettingsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BCAvgMatSwitchSettings", kBCAvgMatSwitchSettingsSections, std::size(kBCAvgMatSwitchSettingsSections), nullptr, 0, nullptr, 0, L"");
    // One of four switches that pass all three tables: settings of the switch, the products to
    // choose from and the rules that lead to them. The rules point into the product list by index,
    // so the three belong together.
    r.AddMetaData(L"BarcodeAvgMatSwitch", kBarcodeAvgMatSwitchSections, std::size(kBarcodeAvgMatSwitchSections), kBarcodeAvgMatSwitchLists, std::size(kBarcodeAvgMatSwitchLists), kBarcodeAvgMatSwitchRepeatables, std::size(kBarcodeAvgMatSwitchRepeatables), L"");
    r.AddMetaData(L"AvgMatSwitch", kAvgMatSwitchSections, std::size(kAvgMatSwitchSections), kAvgMatSwitchLists, std::size(kAvgMatSwitchLists), kAvgMatSwitchRepeatables, std::size(kAvgMatSwitchRepeatables), L"");
    r.AddMetaData(L"AvgMatSwitchSettings", kAvgMatSwitchSettingsSections, std::size(kAvgMatSwitchSettingsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"SwitchSettings", kSwitchSettingsSections, std::size(kSwitchSettingsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BarcodeSwitch", kBarcodeSwitchSections, std::size(kBarcodeSwitchSections), kBarcodeSwitchLists, std::size(kBarcodeSwitchLists), kBarcodeSwitchRepeatables, std::size(kBarcodeSwitchRepeatables), L"");
    r.AddMetaData(L"SizeSwitch", kSizeSwitchSections, std::size(kSizeSwitchSections), kSizeSwitchLists, std::size(kSizeSwitchLists), kSizeSwitchRepeatables, std::size(kSizeSwitchRepeatables), L"");
    r.AddMetaData(L"SizeSwitchSettings", kSizeSwitchSettingsSections, std::size(kSizeSwitchSettingsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"SickBarcodeReader", kSickBarcodeReaderSections, std::size(kSickBarcodeReaderSections), nullptr, 0, nullptr, 0, L"");
    // No lists, only sections and repeatables, so the middle pair is nullptr and 0. The order of
    // the pairs is fixed; both tables and counts must stay in their places.
    r.AddMetaData(L"RejectSystem", kRejectSystemSections, std::size(kRejectSystemSections), nullptr, 0, kRejectSystemRepeatables, std::size(kRejectSystemRepeatables), L"");
    r.AddMetaData(L"Rejecter", kRejecterSections, std::size(kRejecterSections), nullptr, 0, kRejecterRepeatables, std::size(kRejecterRepeatables), L"");
    r.AddMetaData(L"RejectLane", kRejectLaneSections, std::size(kRejectLaneSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RejectBank", kRejectBankSections, std::size(kRejectBankSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RejectBankControl", kRejectBankControlSections, std::size(kRejectBankControlSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"MarqueeString", kMarqueeStringSections, std::size(kMarqueeStringSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"Marquee", kMarqueeSections, std::size(kMarqueeSections), nullptr, 0, kMarqueeRepeatables, std::size(kMarqueeRepeatables), L"");
    // Registered with the underscore, as named in the types array of InkjetPrinterSystem.
    // InkjetPrinter a few lines below is another class, the one that Product lists.
    r.AddMetaData(L"Inkjet_Printer", kInkjet_PrinterSections, std::size(kInkjet_PrinterSections), nullptr, 0, nullptr, 0, L"");
    // Passes only repeatables. The printers themselves carry all the settings, so there are no
    // sections to hand over.
    r.AddMetaData(L"InkjetPrinterSystem", nullptr, 0, nullptr, 0, kInkjetPrinterSystemRepeatables, std::size(kInkjetPrinterSystemRepeatables), L"");
    r.AddMetaData(L"PrintLabel", kPrintLabelSections, std::size(kPrintLabelSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"InkjetPrinter", kInkjetPrinterSections, std::size(kInkjetPrinterSections), nullptr, 0, kInkjetPrinterRepeatables, std::size(kInkjetPrinterRepeatables), L"");
    r.AddMetaData(L"BraktonBatchManager", kBraktonBatchManagerSections, std::size(kBraktonBatchManagerSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"QuorvelRejecter", kQuorvelRejecterSections, std::size(kQuorvelRejecterSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RejectBinLock", kRejectBinLockSections, std::size(kRejectBinLockSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"Machine", kMachineSections, std::size(kMachineSections), kMachineLists, std::size(kMachineLists), kMachineRepeatables, std::size(kMachineRepeatables), L"");
    r.AddMetaData(L"DefinedMessage", kDefinedMessageSections, std::size(kDefinedMessageSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"LifBoard", kLifBoardSections, std::size(kLifBoardSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"PixelZone", kPixelZoneSections, std::size(kPixelZoneSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RadShutter", kRadShutterSections, std::size(kRadShutterSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"FrequencyDrive", kFrequencyDriveSections, std::size(kFrequencyDriveSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"MDriveCalibShutterStepper", kMDriveCalibShutterStepperSections, std::size(kMDriveCalibShutterStepperSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"GVCalibShutterServo", kGVCalibShutterServoSections, std::size(kGVCalibShutterServoSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"MarqueeConnection", kMarqueeConnectionSections, std::size(kMarqueeConnectionSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"BatchQueueManager", kBatchQueueManagerSections, std::size(kBatchQueueManagerSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"RFIDPlateCodeReader", kRFIDPlateCodeReaderSections, std::size(kRFIDPlateCodeReaderSections), nullptr, 0, nullptr, 0, L"");
    // Without any tables, the name alone is registered. It is needed because kMachineList0Kinds
    // offers DemoShutter as a calibration shutter.
    r.AddMetaData(L"DemoShutter", nullptr, 0, nullptr, 0, nullptr, 0, L"");
}
