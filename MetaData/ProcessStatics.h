#pragma once
// Process-wide names, numbers and constant texts that exist before main: the registered
// window messages, the clipboard format of copied configuration modules, the codes of the
// event table in order of priority and the shared constant texts.
#include <cstddef>
#include <cstdint>
#include <vector>

// Names registered with the window system at start-up.
inline constexpr wchar_t kTessaroExternMessageName[] = L"TESSARO_EXTERNMESSAGE";
inline constexpr wchar_t kTessaroInternMessageName[] = L"TESSARO_INTERNMESSAGE";
inline constexpr wchar_t kEnableKeyboardShortcutsMessageName[] = L"ENABLE_KEYBOARD_SHORTCUTS_MSG";
inline constexpr wchar_t kDisableKeyboardShortcutsMessageName[] = L"DISABLE_KEYBOARD_SHORTCUTS_MSG";
inline constexpr wchar_t kModuleClipboardFormatName[] = L"Tessaro-Module";

// The window system's registration of a message or clipboard-format name: one number
// from 0xC000 up per name (compared without regard to case) for the life of the process;
// 0 for an empty name or when the 0x4000 numbers are used up.
uint32_t RegisterWindowMessageName(const wchar_t* name);
uint32_t RegisterClipboardFormatName(const wchar_t* name);

// The numbers of the names above (registered at start-up; any copy holds the same number).
uint32_t TessaroExternMessage();
uint32_t TessaroInternMessage();  // wParam: lane, lParam: setup
uint32_t EnableKeyboardShortcutsMessage();
uint32_t DisableKeyboardShortcutsMessage();
uint32_t ModuleClipboardFormat();

// The event table's codes in order of priority (the first active entry is displayed).
constexpr size_t kEventTableSize = 269;
const int* EventTableCodes();
std::vector<int> EventTableCodeList();

// The nine characters not allowed in file names, in this order.
inline constexpr wchar_t kInvalidFileNameChars[] = L"\\/:*?\"<>|";
inline constexpr wchar_t kDialogFontFace[] = L"Arial Unicode MS";
inline constexpr char kIndexOutOfRangeMessage[] = "ERROR: Index Out Of Range";
inline constexpr char kBase64Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// ln(65535), computed once.
double LogOf65535();
