#pragma once
// Binds the pipe's later stages (reject, GUI, callback) to the pipe's stage table. Called
// once by the program before the first pipe is built.
void RegisterPipeStages();
