// Every registration is reached from here, and this from GetMetaDataRepository, so no
// table can be dropped by the linker and none depends on the order of static initialisation.
#include "MetaData/registrations/RegistrationHelpers.h"

void RegisterAllMetaData(MetaDataRepository& repository) {
    RegisterCoreClasses(repository);
    RegisterAcquisitionClasses(repository);
    RegisterNodeTypes(repository);
    RegisterDeviceClasses(repository);
}
