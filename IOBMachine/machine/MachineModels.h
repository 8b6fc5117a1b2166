#pragma once
// The machine model table: the display name of each configured MachineType.

// "n/a" for 0 and for a type the table does not know.
const wchar_t* GetMachineModelName(int machineType);
