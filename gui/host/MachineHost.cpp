/*
 * Stores the three machine parts as separate non-owning pointers, null until set. Each setter
 * changes only its own part, so all three need clearing.
 */
#include "gui/host/MachineHost.h"

namespace {
MachineInfo* g_info = nullptr;
MachineIo* g_io = nullptr;
MachineCommands* g_commands = nullptr;
}  // namespace

MachineInfo* GetMachineInfo() { return g_info; }
void SetMachineInfo(MachineInfo* info) { g_info = info; }
MachineIo* GetMachineIo() { return g_io; }
void SetMachineIo(MachineIo* io) { g_io = io; }
MachineCommands* GetMachineCommands() { return g_commands; }
void SetMachineCommands(MachineCommands* commands) { g_commands = commands; }
