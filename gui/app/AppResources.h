#pragma once
// The program's own resources that the shell's windows are made from: the main frame's title,
// its context menu and the templates of the bars whose contents come later.
void RegisterAppResources();
