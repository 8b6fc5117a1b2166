// The chemical-lean quality log: one CSV line per lane result of a calibration or validation
// run, and the same line as a record of the trace feed.
#include <cstdio>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/CLValidationResultSet.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/system/QualityLog.h"

void CreateQualityLogIfMissing(const std::wstring& path) {
    // Opening for reading is the test for existence, so a log already there keeps its lines and
    // gets no second header.
    if (FILE* f = plat::OpenFile(path, "r")) {
        std::fclose(f);
        return;
    }
    // A fresh installation has no log folder yet.
    plat::CreateDirectories(plat::DirectoryOf(path));
    FILE* f = plat::OpenFile(path, "w");
    if (!f) {
        TraceText("WARNING: Could not open Gv_Quality_Log.csv file!");
        return;
    }
    // Both stay empty when there is no machine or no configuration; the header is still written,
    // with blanks in their place.
    std::wstring name, serial;
    if (Machine* machine = GetMachine()) {
        if (MachineConfig* config = machine->GetMachineConfig()) {
            name = config->GetMachineName();
            serial = config->GetSerialNumber();
        }
    }
    std::fputs(plat::FormatString("GV Quality Log\n Machine: %S\n SerialNo.: %S\n\n", name.c_str(),
                                  serial.c_str())
                       .c_str(),
               f);
    std::fputs("Date/Time;Lane Name;Operation;Low Target;Low Avg;High Target;High Avg;"
               "Correction Offset;CLSlope;Calibration Recommended\n",
               f);
    std::fclose(f);
}

void CLValidationResultSet::WriteQualityLog() const {
    // One time stamp is taken for the whole result set, so the lines of a run carry the same date
    // and time.
    SYSTEMTIME now{};
    plat::GetLocalTime(now);
    WriteQualityLogAt(now);
}

// File and feed are served independently in one loop: a null file skips only the CSV line, a
// missing feed only the record.
void CLValidationResultSet::WriteQualityLogAt(const SYSTEMTIME& now) const {
    const std::wstring path = GetIniManager()->NormalizePath(GetGVQualityLogPath());
    // Must come before the append: mode "a" would create a missing file itself, and the log would
    // then start without its header and column lines.
    CreateQualityLogIfMissing(path);
    FILE* f = plat::OpenFile(path, "a");
    // The feed still gets the results of a run whose log cannot be written.
    if (!f) TraceText("ERROR: CLValidationResultSet: Could not open GV_Quality_Log.csv file!");
    // Month first and a year counted from 2000: 7 March 2024 gives "03/07/24".
    const std::string date = plat::FormatString("%02d/%02d/%02d", int(now.wMonth), int(now.wDay),
                                                int(now.wYear) - 2000);
    const std::string time = plat::FormatString("%02d:%02d:%02d", int(now.wHour), int(now.wMinute),
                                                int(now.wSecond));
    // Any kind other than KindValidation is logged as a calibration.
    const bool calibration = kind != KindValidation;
    for (const CLValidationResult& r : results_) {
        // Judged for validations only. A calibration writes "-" in the last column and sends false
        // to the feed.
        const bool recommended =
                !calibration && IsCalibrationRecommended(r.correctionOffset, r.offsetInUse, r.slope,
                                                         r.slopeInUse, r.lowTarget, r.highTarget);
        const std::wstring lane = plat::FieldToWide(r.laneName, 256);
        if (f) {
            // Ten fields separated by semicolons, in the order of the column line that
            // CreateQualityLogIfMissing writes; date and time share the first field. A change to
            // one of the two lines needs the same change in the other.
            std::fputs(plat::FormatString("%s %s;%S;%s;%.2f;%.2f;%.2f;%.2f;%.2f;%.2f;%s\n",
                                          date.c_str(), time.c_str(), lane.c_str(),
                                          calibration ? "Calibration" : "Validation", r.lowTarget,
                                          r.lowAverage, r.highTarget, r.highAverage,
                                          r.correctionOffset, r.slope,
                                          calibration ? "-" : (recommended ? "yes" : "no"))
                               .c_str(),
                       f);
        }
        // Inside the loop, so the feed gets one record per lane result, with the unrounded values
        // and the time stamp of the file's line.
        if (TraceFeed* feed = TraceFeed::GetInstance())
            feed->SendGvQualityLog(DatabaseProcessor::MachineUuid(), now, lane.c_str(), calibration,
                                   r.lowTarget, r.lowAverage, r.highTarget, r.highAverage,
                                   r.correctionOffset, r.slope, recommended);
    }
    if (f) std::fclose(f);
}
