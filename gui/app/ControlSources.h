#pragma once
// What the touch controls read of the core and the image frames, which live above them: the
// product list's catalog of a lane's setups and the display tip's marks and operators. Given
// to the controls at start; they read the application's registry and core at every call.
void InstallControlSources();
