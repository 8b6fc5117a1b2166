#pragma once
// Which operator panels exist in this program: each panel class registers how it is made,
// under its class name; the main frame makes every panel of its table through it.
class CNorvoDlg;

using PanelFactory = CNorvoDlg* (*)();
void RegisterPanel(const char* className, PanelFactory factory);
// Null when no such panel is registered.
PanelFactory FindPanel(const char* className);
