/*
 * Owns the program's one repository and its image save queue and ties both to the rest of the GUI.
 * The start puts up the repository, then the running queue, and only then hooks in the rules
 * function, so a new image finds a queue that is ready. Taking down goes the other way round. The
 * timer functions pass the settings on and do nothing without a repository.
 */
#include "gui/repository/ProgramRepository.h"

#include <memory>

#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "gui/repository/ImageRepository.h"
#include "gui/repository/ImageSaveQueue.h"
#include "gui/services/GuiConfig.h"

namespace {

std::unique_ptr<ImageRepository> g_repository;
std::unique_ptr<ImageSaveQueue> g_saveQueue;

// The documents hand over every new image here (GUI thread).
void QueueByRules(ImageInfo* image) {
    if (g_saveQueue) g_saveQueue->SaveImage(image, GetGuiConfig().GetSaveImageEntries());
}

}  // namespace

void StartProgramRepository(const std::wstring& workingFolder) {
    if (g_repository) return;
    g_repository = std::make_unique<ImageRepository>(workingFolder);
    Repository::SetInstance(g_repository.get());
    g_saveQueue = std::make_unique<ImageSaveQueue>();
    g_saveQueue->Start();
    SetSaveImageRules(&QueueByRules);
}

void StopProgramImageSaving() {
    // Unhooked first, so that no image arrives while the queue empties and goes.
    SetSaveImageRules(nullptr);
    if (g_saveQueue) g_saveQueue->Stop();
    g_saveQueue.reset();
}

void DeleteProgramRepository() {
    StopProgramImageSaving();
    // Another instance installed in the meantime stays in place.
    if (Repository::GetInstance() == g_repository.get()) Repository::SetInstance(nullptr);
    g_repository.reset();
}

ImageRepository* GetProgramRepository() { return g_repository.get(); }

void ApplyRepositoryKeepingTime() {
    if (g_repository)
        g_repository->ApplyKeepingTime(GetGuiConfig().GetSettings().repositoryKeepingTime);
}

void StartRepositoryExport() {
    if (!g_repository) return;
    const CGuiConfig::Settings& settings = GetGuiConfig().GetSettings();
    ExportSettings exportSettings;
    exportSettings.enabled = settings.exportEnabled;
    exportSettings.directory = settings.exportDirectory;
    exportSettings.interval = settings.exportInterval;
    // Without a machine or its configuration both names stay empty, and the export folder is
    // called "_".
    if (Machine* machine = GetMachine())
        if (MachineConfig* config = machine->GetMachineConfig()) {
            exportSettings.machineName = config->GetMachineName();
            exportSettings.serialNumber = config->GetSerialNumber();
        }
    g_repository->StartAutomaticExport(exportSettings);
}
