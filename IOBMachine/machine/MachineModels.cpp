/*
 * Turns a configured machine type into its display name by indexing a fixed table, so a row's
 * position is its type number.
 */
#include "IOBMachine/machine/MachineModels.h"

namespace {

// Indexed by MachineType; row 0 stands for a machine without a configured type.
constexpr const wchar_t* kModels[] = {
        L"n/a",     L"Veska A", L"Veska B", L"Veska D",        L"Veska F",    L"Veska G",
        L"Drumo A", L"Drumo D", L"Drumo E", L"Tamsu A",        L"Tamsu B",    L"Brevo",
        L"Sondo",   L"GV 7",    L"GV 8",    L"Drumo GV 7",     L"Brevo ProN", L"Brevo ProNL",
        L"Veska E", L"GV5-P",   L"GV5-Q",   L"Brevo ProNL DV", L"Veska JKW5", L"Drumo JKW5",
        L"Veska C", L"Drumo C", L"GV5-W",   L"GV5-S",          L"JKWA",       L"Sondo Short",
        L"Drumo B", L"JKWB"};

}  // namespace

const wchar_t* GetMachineModelName(int machineType) {
    // The bound follows the table's size: with 32 rows, type 31 gives "JKWB", while 32 and
    // negative types fall back to row 0.
    if (machineType <= 0 || machineType >= int(sizeof(kModels) / sizeof(kModels[0])))
        return kModels[0];
    return kModels[machineType];
}
