#pragma once
// The program's image repository and automatic image saving: made at start-up on the working
// folder and installed for the documents, driven by the main frame's timers 4 and 8, and
// taken down at exit after the documents have closed their runs.
#include <string>

class ImageRepository;

// Makes the repository in <working folder>/_repository, installs it and starts the image save
// queue over the configuration's [SaveImage] entries. Once; later calls do nothing.
void StartProgramRepository(const std::wstring& workingFolder);
// No further image is queued; the queue writes what it holds first.
void StopProgramImageSaving();
// Uninstalls and deletes the repository (its export thread is stopped and joined first).
void DeleteProgramRepository();
// Null before the start and after the deletion.
ImageRepository* GetProgramRepository();
// Timer 4: the keeping time of gui.ini, one run a step.
void ApplyRepositoryKeepingTime();
// Timer 8: the automatic export of [AutomaticRepositoryExport], on its own thread.
void StartRepositoryExport();
