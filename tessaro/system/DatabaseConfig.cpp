/*
 * Walks the tree of ini files from the main file through lanes, setups and products down to the
 * result nodes, and sends one feed record per item found. Each sender opens its file for the
 * length of the call, sends the file's records, hands child paths to the next sender, and
 * registers files for observation. The map of observed files keeps the ids gathered on the way
 * down, so a saved file can be sent again without reading its parents. Configure handles the
 * machine file, switches the feed on or off and begins the walk.
 */
#include "tessaro/system/DatabaseConfig.h"

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/RegisteredSetting.h"
#include <cwchar>

#include "platform/text/Text.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceFeedLog.h"
#include "tessaro/stages/DatabaseProcessor.h"

namespace {

// Tells Resend which sender to run for a saved file. Entry stores it as a plain int, and Resend
// ignores values it has no case for, so a new kind needs a case there too.
enum Kind { kMain, kLane, kSetup, kProduct, kRejectSystem, kRejecter, kCount, kWeight, kLean };

// The folder of a file path, without the file name and its backslash.
std::wstring FolderOf(const std::wstring& path) {
    // Both separators count: "a\b/c.ini" gives "a\b", while a bare "c.ini" gives an empty string.
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// A child path named by a list value, confined to the configuration folder.
std::wstring Child(const std::wstring& folder, const std::wstring& value) {
    // Callers take an empty result as "skip this item", so an empty list value and a path outside
    // the folder end the same way; only the latter is traced.
    if (value.empty()) return {};
    std::wstring path = folder + L"\\" + value;
    IniManager* manager = GetIniManager();
    if (manager && !manager->IsInConfigurationFolder(path)) {
        TraceFormat(L"ERROR: DatabaseConfig: '%s' lies outside the configuration folder",
                    path.c_str());
        return {};
    }
    return path;
}

// A file opened without observer for the length of one send.
class Reading {
public:
    // Holds one reference on the file, apart from the one Register takes with an observer. Keep it
    // a local variable: a copy would release the same path a second time.
    explicit Reading(const std::wstring& path) : path_(path) {
        manager_ = GetIniManager();
        file_ = manager_ && !path.empty() ? manager_->OpenFile(path) : nullptr;
    }
    ~Reading() {
        // A non-null file_ implies a non-null manager_, so no second test is needed.
        if (file_) manager_->ReleaseFile(path_);
    }
    // Does not check for null; callers test the object as a bool first and return when the file
    // could not be opened.
    IniFile* operator->() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    IniFile* get() const { return file_; }
    // The value of the i-th key of a list section.
    std::wstring Value(const wchar_t* section, int i) const {
        // Goes from index to key name to value. It suits lists whose values are paths; in lists
        // such as RejectBank or Operator the key name itself is used as the section of the record.
        return file_->ReadString(section, file_->GetKeyName(section, i), L"");
    }

private:
    IniManager* manager_ = nullptr;
    IniFile* file_ = nullptr;
    std::wstring path_;
};

// May return null, which is why the senders test the feed before using it.
TraceFeed* Feed() { return TraceFeed::GetInstance(); }
TraceUuid Uuid() { return DatabaseProcessor::MachineUuid(); }

}  // namespace

DatabaseConfig::DatabaseConfig(const std::wstring& mainIniPath, const std::wstring& machineIniPath,
                               std::function<std::wstring(const std::wstring&)> resolveLane)
    : mainPath_(mainIniPath), machinePath_(machineIniPath), resolveLane_(std::move(resolveLane)) {
    // The machine file stays open with this object as observer until the destructor. Without a
    // manager machineFile_ remains null and Configure returns at once.
    if (IniManager* manager = GetIniManager()) machineFile_ = manager->OpenFile(machinePath_, this);
    Configure();
}

DatabaseConfig::~DatabaseConfig() {
    // The closing line has to be written before the level drops to 0.
    if (debugOpen_) {
        tracefeed::DebugLine("~~~~~ Stop of Tessaro ~~~~~");
        TraceFeed::SetDebugLog(0, L"");
    }
    if (IniManager* manager = GetIniManager(); manager && machineFile_)
        manager->ReleaseFile(machinePath_, this);
    UnobserveAll();
}

// Runs at construction and again whenever the machine file is reported as changed, so each step
// must tolerate being repeated on a running feed.
void DatabaseConfig::Configure() {
    if (!machineFile_) return;
    const IniFile& m = *machineFile_;
    const int level = m.ReadInt(L"Database", L"DebugVerbose", 0);
    const std::wstring log = m.ReadString(L"Database", L"DebugLogFile", L"");
    // The log is opened at most once per object: after success debugOpen_ blocks this branch, so
    // later level changes have no effect. A level that failed is kept in debugLevel_, so saving
    // again with the same level does not retry.
    if (level > 0 && level != debugLevel_ && !debugOpen_ && !log.empty()) {
        debugLevel_ = level;
        TraceFeed::SetDebugLog(level, log);
        debugOpen_ = tracefeed::DebugOn();
        if (debugOpen_) {
            tracefeed::DebugLine("_____ Start of Tessaro _____");
            TraceFormat("NOTE: Opened database debug logfile '%S'", log.c_str());
        } else {
            TraceFormat("ERROR: Could not open database debug logfile '%S'", log.c_str());
        }
    }
    const std::wstring name = m.ReadString(L"MachineIdentification", L"MachineName", L"");
    const int type = m.ReadInt(L"MachineIdentification", L"MachineType", 0);
    const std::wstring note = m.ReadString(L"Database", L"Note", L"");
    const std::wstring serial = m.ReadString(L"MachineIdentification", L"SerialNumber", L"");
    // These two settings are passed on whether or not the connection is switched on.
    DatabaseProcessor::SetSaveImages(m.ReadInt(L"Database", L"SaveImages", 0));
    DatabaseProcessor::SetStoreData(m.ReadInt(L"Database", L"StoreData", 0));
    // The registered range 1 .. 65535: a port past 16 bits wrapped into another one.
    const uint16_t port = static_cast<uint16_t>(
            ReadRegisteredUInt(m, L"Machine", L"Database", L"Port", 50000, "DatabaseConfig"));
    const bool on = m.ReadInt(L"Database", L"DatabaseConnection", 0) != 0;
    // Every local address unless the site confines the feed to one.
    const std::string address =
            plat::WideToUtf8(m.ReadString(L"Database", L"ListenAddress", L"0.0.0.0"));
    TraceFeed* feed = Feed();
    // Without a feed the debug log and the processor settings above still take effect.
    if (!feed) return;
    if (on) {
        if (feed->Running()) {
            // A running feed is restarted only for a new port, for example 50000 to 50010. With
            // the same port it keeps running and just receives the records again.
            if (port != feed->ListenPort()) {
                TraceFormat("Port changed for Druvane connection (%d -> %d), recreating connection",
                            static_cast<int>(feed->ListenPort()), static_cast<int>(port));
                // The feed is stopped before its port and address are replaced, then started with
                // the new ones.
                feed->Stop();
                feed->SetListenPort(port);
                feed->SetListenAddress(address);
                feed->Start();
            }
        } else {
            feed->SetListenPort(port);
            feed->SetListenAddress(address);
            feed->Start();
            TraceText("Druvane connection activated");
        }
        // The machine record goes out ahead of the lanes, setups and products that belong to it.
        feed->SendMachine(Uuid(), name.c_str(), type, note.c_str(), serial.c_str());
        // Dropping all observers first forgets files that the configuration no longer names; the
        // walk that follows registers those it still reaches.
        UnobserveAll();
        SendLanes(mainPath_);
    } else if (feed->Running()) {
        TraceText("Druvane connection deactivated");
        feed->Stop();
    }
}

void DatabaseConfig::OnIniFileChanged(IniFile* file, void* context) {
    // Changes that carry this object as their context are ignored.
    if (context == this) return;
    // The machine file is not kept in observed_, so it has to be recognised by its own pointer.
    if (file == machineFile_) {
        Configure();
        return;
    }
    const auto it = observed_.find(file);
    // Works on a copy of the entry, because the senders change observed_ while they run and
    // RegisterResults may erase from it.
    if (it != observed_.end()) Resend(Entry(it->second));
}

// Repeats the sender for one file with the ids stored when it was registered. A file high in the
// tree brings its whole subtree along: a lane file sends its setups, products and results again.
void DatabaseConfig::Resend(const Entry& e) {
    switch (e.kind) {
    case kMain: SendLanes(e.path); break;
    case kLane: SendLane(e.path); break;
    case kSetup: SendSetup(e.path, e.laneId, e.current); break;
    case kProduct: SendProduct(e.path, e.laneId, e.setupId, e.setupCode, e.current); break;
    case kRejectSystem: SendRejectBanks(e.path, e.laneId); break;
    // Rejecter and result files are registered only while their setup is current, so true is the
    // right flag for this case and the three below.
    case kRejecter: SendBankDistances(e.path, e.laneId, e.setupId, e.productId, true); break;
    case kCount: SendCountResults(e.path, e.laneId, e.setupId, e.productId, true); break;
    case kWeight: SendWeightResults(e.path, e.laneId, e.setupId, e.productId, true); break;
    case kLean: SendChemicalLeanResults(e.path, e.laneId, e.setupId, e.productId, true); break;
    default: break;
    }
}

// Gives back the one reference Register took for each entry, then empties the map. The files
// opened by a Reading are not affected.
void DatabaseConfig::UnobserveAll() {
    IniManager* manager = GetIniManager();
    for (const auto& [file, entry] : observed_)
        if (manager) manager->ReleaseFile(entry.path, this);
    observed_.clear();
}

void DatabaseConfig::Register(const Entry& entry) {
    IniManager* manager = GetIniManager();
    if (!manager) return;
    // The map is keyed by file pointer for the lookup in OnIniFileChanged, so finding a path takes
    // a linear search. A known path is not opened again, which keeps one open to one release; only
    // its current flag is refreshed, since a lane's CurrentSetup may have moved.
    for (auto& [file, e] : observed_) {
        if (e.path == entry.path) {
            e.current = entry.current;
            return;
        }
    }
    // A file that cannot be opened gets no entry, so the map holds no null key.
    if (IniFile* file = manager->OpenFile(entry.path, this)) observed_[file] = entry;
}

// Registration comes after the successful open, here as in the other senders, so a file that
// cannot be read is not observed.
void DatabaseConfig::SendLanes(const std::wstring& path) {
    Reading main(path);
    if (!main) return;
    Register({kMain, path});
    for (int i = 0; i < main->GetKeyCount(L"Lane"); ++i) {
        // With no resolver set, or when it refuses the value, the lane is skipped and the loop
        // goes on.
        const std::wstring lane = resolveLane_ ? resolveLane_(main.Value(L"Lane", i)) : L"";
        if (!lane.empty()) SendLane(lane);
    }
}

void DatabaseConfig::SendLane(const std::wstring& path) {
    Reading lane(path);
    if (!lane) return;
    // A missing id becomes -1 and is still sent; unlike the result senders, this one does not drop
    // the record.
    const int32_t laneId = lane->ReadInt(L"Lane", L"UniqueID", -1);
    Register({kLane, path});
    if (TraceFeed* feed = Feed())
        feed->SendLane(Uuid(), laneId, lane->ReadString(L"Lane", L"Name", L""),
                       lane->ReadInt(L"LanePosition", L"StartingPixel", 0),
                       lane->ReadInt(L"LanePosition", L"EndingPixel", 0));
    // A zero-based position in the Setup list, not an id: CurrentSetup=2 marks the third setup,
    // and a missing key marks the first.
    const int current = lane->ReadInt(L"Lane", L"CurrentSetup", 0);
    const std::wstring folder = FolderOf(path);
    if (lane->GetKeyCount(L"RejectSystem") > 0) {
        // Only the first entry of the RejectSystem list is used.
        const std::wstring rejectSystem = Child(folder, lane.Value(L"RejectSystem", 0));
        if (!rejectSystem.empty()) SendRejectBanks(rejectSystem, laneId);
    }
    for (int i = 0; i < lane->GetKeyCount(L"Setup"); ++i) {
        const std::wstring setup = Child(folder, lane.Value(L"Setup", i));
        // Every setup that yields a path is sent; the flag decides which one has its rejecter and
        // result files observed.
        if (!setup.empty()) SendSetup(setup, laneId, i == current);
    }
}

void DatabaseConfig::SendRejectBanks(const std::wstring& path, int32_t laneId) {
    Reading system(path);
    if (!system) return;
    Register({kRejectSystem, path, laneId});
    TraceFeed* feed = Feed();
    // The bank number sent is its position in the list, so reordering the keys renumbers the
    // banks.
    for (int i = 0; feed && i < system->GetKeyCount(L"RejectBank"); ++i) {
        const std::wstring section = system->GetKeyName(L"RejectBank", i);
        feed->SendRejectSystem(Uuid(), laneId, i, system->ReadString(section, L"Name", L""));
    }
}

// Sends the products of a setup, those reached through switch files as well as those listed
// directly; a setup with both kinds sends both.
void DatabaseConfig::SendSetup(const std::wstring& path, int32_t laneId, bool current) {
    Reading setup(path);
    if (!setup) return;
    const int32_t setupId = setup->ReadInt(L"Setup", L"UniqueID", -1);
    // This code lives in the setup file but travels with each product record, so it is passed down
    // and also kept in the product's entry for a later resend.
    const int32_t code = setup->ReadInt(L"SCADA", L"Modbus Setup Code", -1);
    Register({kSetup, path, laneId, setupId, -1, -1, current});
    const std::wstring folder = FolderOf(path);
    bool found = false;
    for (const wchar_t* section :
         {L"BarcodeSwitch", L"SizeSwitch", L"AvgMatSwitch", L"BarcodeAvgMatSwitch"}) {
        for (int i = 0; i < setup->GetKeyCount(section); ++i) {
            // Set as soon as a list has an entry, even if its file then fails to open. The error
            // at the end therefore means that no switch or product is listed at all.
            found = true;
            const std::wstring switchPath = Child(folder, setup.Value(section, i));
            // An empty path from Child gives a Reading that tests false, so refused and unreadable
            // switches are both skipped here.
            Reading sw(switchPath);
            if (!sw) continue;
            // Products of a switch are resolved against the folder of the switch file, not that of
            // the setup.
            const std::wstring switchFolder = FolderOf(switchPath);
            if (sw->GetKeyCount(L"Product") == 0)
                TraceFormat("ERROR: DatabaseConfig: No product found for switch (%S)",
                            switchFolder.c_str());
            for (int k = 0; k < sw->GetKeyCount(L"Product"); ++k) {
                const std::wstring product = Child(switchFolder, sw.Value(L"Product", k));
                if (!product.empty()) SendProduct(product, laneId, setupId, code, current);
            }
        }
    }
    for (int i = 0; i < setup->GetKeyCount(L"Product"); ++i) {
        found = true;
        const std::wstring product = Child(folder, setup.Value(L"Product", i));
        if (!product.empty()) SendProduct(product, laneId, setupId, code, current);
    }
    if (!found)
        TraceFormat("ERROR: DatabaseConfig: No product found for setup %d (%S)", setupId,
                    folder.c_str());
}

void DatabaseConfig::SendProduct(const std::wstring& path, int32_t laneId, int32_t setupId,
                                 int32_t setupCode, bool current) {
    Reading product(path);
    if (!product) return;
    const int32_t productId = product->ReadInt(L"Product", L"UniqueID", -1);
    // Registered before the feed is tested, so the product file is observed even when there is no
    // feed to send to.
    Register({kProduct, path, laneId, setupId, productId, setupCode, current});
    TraceFeed* feed = Feed();
    if (!feed) return;
    const TraceUuid uuid = Uuid();
    // The product record precedes the bank distances, operators, results and object reasons that
    // refer to its id.
    feed->SendProduct(uuid, laneId, setupId, productId,
                      product->ReadString(L"Product", L"Name", L""), setupCode);
    const std::wstring folder = FolderOf(path);
    for (int i = 0; i < product->GetKeyCount(L"Rejecter"); ++i) {
        const std::wstring rejecter = Child(folder, product.Value(L"Rejecter", i));
        if (!rejecter.empty()) SendBankDistances(rejecter, laneId, setupId, productId, current);
    }
    for (int i = 0; i < product->GetKeyCount(L"Operator"); ++i) {
        // Here the key name is the section holding the record, whereas the Rejecter list above
        // holds paths as values.
        const std::wstring section = product->GetKeyName(L"Operator", i);
        feed->SendOperator(uuid, laneId, setupId, productId,
                           product->ReadInt(section, L"UniqueID", 0),
                           product->ReadString(section, L"Name", L""));
    }
    SendNodeResults(*product.get(), folder, laneId, setupId, productId, current);
    for (int i = 0; i < product->GetKeyCount(L"ObjectReason"); ++i) {
        const std::wstring section = product->GetKeyName(L"ObjectReason", i);
        feed->SendObjectReason(uuid, laneId, setupId, productId, i,
                               product->ReadString(section, L"Name", L""));
    }
}

void DatabaseConfig::SendBankDistances(const std::wstring& path, int32_t laneId, int32_t setupId,
                                       int32_t productId, bool current) {
    Reading rejecter(path);
    if (!rejecter) return;
    // Distances are sent for every setup, but the file is observed for the current one only.
    if (current) Register({kRejecter, path, laneId, setupId, productId, -1, true});
    TraceFeed* feed = Feed();
    for (int i = 0; feed && i < rejecter->GetKeyCount(L"RejectBank"); ++i) {
        const std::wstring section = rejecter->GetKeyName(L"RejectBank", i);
        feed->SendRejecter(Uuid(), laneId, setupId, productId, i,
                           rejecter->ReadInt(section, L"Distance", 0));
    }
}

// ---- the result values of the product's result nodes ----------------------------------------

namespace {

// The i-th key of a list section names the section of its i-th record.
std::wstring RecordAt(const IniFile& file, const wchar_t* list, int i) {
    // Guards both the index and a null name, since building a wstring from a null pointer is
    // undefined. An empty string stands for "no such record".
    const wchar_t* key = i < file.GetKeyCount(list) ? file.GetKeyName(list, i) : nullptr;
    return key ? key : L"";
}

// The result senders take their limits from the first condition record; further ones are not read.
std::wstring FirstRecord(const IniFile& file, const wchar_t* list) {
    return RecordAt(file, list, 0);
}

}  // namespace

// Finds each node's configuration file from its "type,path" value and picks the sender by type.
// Nodes of other types send nothing.
void DatabaseConfig::SendNodeResults(IniFile& product, const std::wstring& folder, int32_t laneId,
                                     int32_t setupId, int32_t productId, bool current) {
    for (int i = 0; i < product.GetKeyCount(L"Node"); ++i) {
        const wchar_t* name = product.GetKeyName(L"Node", i);
        const std::wstring key = name ? name : L"";
        // "Node" and the node number; node 0 is the start node and has no results.
        if (key.size() <= 4 || std::wcstol(key.c_str() + 4, nullptr, 10) == 0) continue;
        // "type,path": the type up to the comma, the path up to the first blank.
        const std::wstring value = product.ReadString(key, L"IniFile", L"");
        // "Weight, w.ini x" has its comma at 6, the path starts at 8 and ends at 13, which gives
        // type "Weight" and path "w.ini".
        const size_t comma = value.find(L',');
        // Without a comma find returns npos, and the minimum then takes up to 80 characters as the
        // type; path stays empty and the node is skipped with a warning.
        const std::wstring type = value.substr(0, std::min<size_t>(comma, 80));
        std::wstring path;
        if (comma != std::wstring::npos) {
            const size_t start = value.find_first_not_of(L" \t", comma + 1);
            if (start != std::wstring::npos) {
                const size_t end = value.find_first_of(L" \t", start);
                // When no blank follows, end is npos and the difference is huge, so the minimum
                // cuts the path at 260 characters or at the end of the value.
                path = value.substr(start, std::min<size_t>(end - start, 260));
            }
        }
        if (path.empty()) {
            TraceFormat("WARNING: %S without configuration file!", key.c_str());
            continue;
        }
        const std::wstring node = Child(folder, path);
        if (node.empty()) continue;
        if (type == L"ObjectAnalyser")
            SendCountResults(node, laneId, setupId, productId, current);
        else if (type == L"Weight" || type == L"WeightLn")
            SendWeightResults(node, laneId, setupId, productId, current);
        else if (type == L"ChemicalLean")
            SendChemicalLeanResults(node, laneId, setupId, productId, current);
    }
}

// Moves observation along with the current setup. When CurrentSetup goes from 0 to 1, the lane is
// sent again: setup 0 arrives here with current false and its result files are released, while
// those of setup 1 are registered.
void DatabaseConfig::RegisterResults(int kind, const std::wstring& path, int32_t laneId,
                                     int32_t setupId, int32_t productId, bool current) {
    if (current) {
        Register({kind, path, laneId, setupId, productId, -1, true});
        return;
    }
    for (auto it = observed_.begin(); it != observed_.end(); ++it) {
        if (it->second.path != path) continue;
        if (IniManager* manager = GetIniManager()) manager->ReleaseFile(path, this);
        observed_.erase(it);
        // Returning at once matters, because erase has invalidated the iterator.
        return;
    }
}

void DatabaseConfig::SendCountResults(const std::wstring& path, int32_t laneId, int32_t setupId,
                                      int32_t productId, bool current) {
    Reading node(path);
    if (!node) return;
    TraceFeed* feed = Feed();
    const IniFile& f = *node.get();
    const std::wstring set = FirstRecord(f, L"SetCondition");
    // One pair of limits serves every result of the node; the counts are unsigned in the file and
    // become doubles to fit the limits array.
    const double low = f.ReadUInt(set, L"MinAllObjectsCount", 0);
    const double high = f.ReadUInt(set, L"MaxAllObjectsCount", 0);
    for (int i = 0; feed && i < f.GetKeyCount(L"Result"); ++i) {
        const std::wstring section = RecordAt(f, L"Result", i);
        const int32_t id = f.ReadInt(section, L"UniqueID", -1);
        // A result without an id is not sent. The weight and chemical-lean senders follow the same
        // rule.
        if (id < 0) continue;
        // Two limits fill five ascending slots, and the sixth, used for the tare by the weight
        // sender, stays 0. A minimum of 2 and a maximum of 5 give {2, 2, 2, 5, 5, 0}.
        const double limits[6] = {low, low, low, high, high, 0.0};
        feed->SendPhysValue(
                Uuid(), laneId, setupId, productId, id, f.ReadInt(section, L"SetupPage", -1),
                f.ReadInt(section, L"Type", -1), f.ReadString(section, L"Name", L""), limits,
                f.ReadInt(section, L"DecimalPlaces", -1), f.ReadString(section, L"Unit", L""));
    }
    RegisterResults(kCount, path, laneId, setupId, productId, current);
}

// Builds six values per result: five limits from low to high, then the tare. Which keys supply
// them depends on the result's page and type.
void DatabaseConfig::SendWeightResults(const std::wstring& path, int32_t laneId, int32_t setupId,
                                       int32_t productId, bool current) {
    Reading node(path);
    if (!node) return;
    TraceFeed* feed = Feed();
    const IniFile& f = *node.get();
    for (int i = 0; feed && i < f.GetKeyCount(L"WeightResult"); ++i) {
        const std::wstring section = RecordAt(f, L"WeightResult", i);
        const int32_t id = f.ReadInt(section, L"UniqueID", -1);
        if (id < 0) continue;
        const int32_t page = f.ReadInt(section, L"SetupPage", -1);
        const int32_t type = f.ReadInt(section, L"Type", -1);
        // The limits of the whole set, or of each object for the object types.
        const std::wstring condition =
                FirstRecord(f, type > 2 ? L"ObjectCondition" : L"SetCondition");
        // The keys must match the section chosen above: type 3 reads MinWeight from the object
        // condition, type 2 reads MinAllObjectsSumWeight from the set condition.
        const wchar_t* lowKey = type > 2 ? L"MinWeight" : L"MinAllObjectsSumWeight";
        const wchar_t* highKey = type > 2 ? L"MaxWeight" : L"MaxAllObjectsSumWeight";
        double v[6];
        if (page == 0) {
            const wchar_t* keys[5] = {L"TU2RejectWeight", L"TU1RejectWeight", L"NominalWeight",
                                      L"TargetWeight", L"HighRejectWeight"};
            // Each missing key repeats the value before it. With TU2RejectWeight=90, no
            // TU1RejectWeight and NominalWeight=100, the array begins 90, 90, 100.
            for (int k = 0; k < 5; ++k)
                v[k] = f.ReadDouble(L"EUWeight", keys[k], k ? v[k - 1] : 0.0);
            v[5] = f.ReadDouble(L"EUWeight", L"TareWeight", 0.0);
        } else if (page == 10) {
            v[0] = f.ReadDouble(condition, lowKey, 0.0);
            v[1] = f.ReadDouble(L"MovingAvgWeight", L"LowerAverageOffset", 0.0);
            v[2] = f.ReadDouble(L"MovingAvgWeight", L"NominalWeight", v[1]);
            v[3] = f.ReadDouble(L"MovingAvgWeight", L"UpperAverageOffset", 0.0);
            v[4] = f.ReadDouble(condition, highKey, v[3]);
            v[5] = f.ReadDouble(L"MovingAvgWeight", L"TareWeight", 0.0);
        } else {
            // The defaults chain as well: a low limit of 90, no accept or nominal weights and a
            // high limit of 110 give 90, 90, 90, 90, 110. The order of these reads therefore
            // matters.
            v[0] = f.ReadDouble(condition, lowKey, 0.0);
            v[1] = f.ReadDouble(section, L"LowerAcceptWeight", v[0]);
            v[2] = f.ReadDouble(section, L"NominalWeight", v[1]);
            v[3] = f.ReadDouble(section, L"UpperAcceptWeight", v[2]);
            v[4] = f.ReadDouble(condition, highKey, v[3]);
            v[5] = f.ReadDouble(section, L"TareWeight", 0.0);
        }
        feed->SendPhysValue(Uuid(), laneId, setupId, productId, id, page, type,
                            f.ReadString(section, L"Name", L""), v,
                            f.ReadInt(section, L"DecimalPlaces", -1),
                            f.ReadString(section, L"Unit", L""));
    }
    RegisterResults(kWeight, path, laneId, setupId, productId, current);
}

void DatabaseConfig::SendChemicalLeanResults(const std::wstring& path, int32_t laneId,
                                             int32_t setupId, int32_t productId, bool current) {
    Reading node(path);
    if (!node) return;
    TraceFeed* feed = Feed();
    const IniFile& f = *node.get();
    // These two limits apply to all five sections below, mirrored for fat.
    const double low = f.ReadDouble(L"Tessaro", L"MinCL", 0.0);
    const double high = f.ReadDouble(L"Tessaro", L"MaxCL", 0.0);
    const std::pair<const wchar_t*, int32_t> sections[] = {{L"ChemicalLeanResult", 5},
                                                           {L"ProteinResult", 6},
                                                           {L"WaterResult", 7},
                                                           {L"WeightResult", 8},
                                                           {L"FatResult", 11}};
    for (const auto& [section, page] : sections) {
        const int32_t id = f.ReadInt(section, L"UniqueID", -1);
        if (id < 0 || !feed) continue;
        // Fat is 100 - CL: its limits are the CL limits mirrored, as the node judges it.
        const bool fat = page == 11;
        // MinCL=80 and MaxCL=95 give fat limits of 5 and 20. High and low swap places in the
        // subtraction, which keeps lo at or below hi.
        const double lo = fat ? 100.0 - high : low, hi = fat ? 100.0 - low : high;
        const double limits[6] = {lo, lo, lo, hi, hi, 0.0};
        // The weight's Unit key is the node's choice of kilograms (0) or pounds (1), not a text.
        const bool weight = page == 8;
        const wchar_t* unit = weight ? (f.ReadInt(section, L"Unit", 0) == 1 ? L"lbs" : L"kg")
                                     : f.ReadString(section, L"Unit", L"%");
        // No Type key is read for these results, so -1 is sent in its place.
        feed->SendPhysValue(Uuid(), laneId, setupId, productId, id, page, -1,
                            f.ReadString(section, L"Name", L"CL"), limits,
                            f.ReadInt(section, L"DecimalPlaces", 0), unit);
    }
    RegisterResults(kLean, path, laneId, setupId, productId, current);
}
