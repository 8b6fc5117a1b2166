#pragma once
// The trace feed's configuration: reads [Database] of machine.ini and starts, restarts or
// stops the feed; describes the configuration (machine, lanes, reject banks, setups,
// products, operators, bank distances, result values of the result nodes, object reasons)
// to the trace database server, and
// sends a file's records again whenever that file is saved with the notify flag.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "IniManager/IniObserver.h"

class IniFile;

class DatabaseConfig final : public IniObserver {
public:
    // resolveLane turns a [Lane] value of the main file into the lane file's path (empty when
    // refused).
    DatabaseConfig(const std::wstring& mainIniPath, const std::wstring& machineIniPath,
                   std::function<std::wstring(const std::wstring&)> resolveLane);
    ~DatabaseConfig();
    DatabaseConfig(const DatabaseConfig&) = delete;
    DatabaseConfig& operator=(const DatabaseConfig&) = delete;

    void Configure();
    void OnIniFileChanged(IniFile* file, void* context) override;
    void UnobserveAll();

private:
    struct Entry {
        int kind = 0;
        std::wstring path;
        int32_t laneId = -1, setupId = -1, productId = -1, setupCode = -1;
        bool current = false;
    };
    void Register(const Entry& entry);
    void SendLanes(const std::wstring& path);
    void SendLane(const std::wstring& path);
    void SendRejectBanks(const std::wstring& path, int32_t laneId);
    void SendSetup(const std::wstring& path, int32_t laneId, bool current);
    void SendProduct(const std::wstring& path, int32_t laneId, int32_t setupId, int32_t setupCode,
                     bool current);
    void SendBankDistances(const std::wstring& path, int32_t laneId, int32_t setupId,
                           int32_t productId, bool current);
    void SendNodeResults(IniFile& product, const std::wstring& folder, int32_t laneId,
                         int32_t setupId, int32_t productId, bool current);
    void SendCountResults(const std::wstring& path, int32_t laneId, int32_t setupId,
                          int32_t productId, bool current);
    void SendWeightResults(const std::wstring& path, int32_t laneId, int32_t setupId,
                           int32_t productId, bool current);
    void SendChemicalLeanResults(const std::wstring& path, int32_t laneId, int32_t setupId,
                                 int32_t productId, bool current);
    // Result files are observed for the current setup only.
    void RegisterResults(int kind, const std::wstring& path, int32_t laneId, int32_t setupId,
                         int32_t productId, bool current);
    void Resend(const Entry& entry);

    std::wstring mainPath_;
    std::wstring machinePath_;
    std::function<std::wstring(const std::wstring&)> resolveLane_;
    IniFile* machineFile_ = nullptr;
    std::map<IniFile*, Entry> observed_;
    int debugLevel_ = 0;
    bool debugOpen_ = false;
};
