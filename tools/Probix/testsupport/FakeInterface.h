/*
 * Stands in for a detector link in tests. The interface answers with fixed replies and writes the
 * control calls that set rate, exposure, mode and scanning into one list as text, so a test can
 * compare both their values and their order. The sink keeps the id of each line it receives and
 * the samples of the latest one.
 */
#pragma once
// A detector interface that records the control calls it gets and reports connected as told.
#include <string>
#include <vector>

#include "tools/Probix/access/Detector.h"

namespace probixtest {

class RecordingSink : public CVNQ::DataSink {
public:
    void DetectorDiscovered(CVNQ::Detector*) override {}
    void DetectorLost(CVNQ::Detector*) override {}
    void DetectorConnected(CVNQ::Detector*) override {}
    void DetectorDisconnected(CVNQ::Detector*) override {}
    void LineReceived(CVNQ::Detector*, const CVNQ::LineView& line) override {
        ids.push_back(line.LineId);
        // The samples are copied, so they can still be checked after the caller's line has gone;
        // the ids pile up while this is replaced.
        last.assign(line.Diodes.begin(), line.Diodes.end());
    }
    std::vector<uint16_t> ids, last;
};

class FakeInterface : public CVNQ::IInterface {
public:
    explicit FakeInterface(CVNQ::DataSink* sink, std::string name = "TCP (test)")
        : IInterface(std::move(name), sink) {}
    std::string SendCommand(CVNQ::Detector* d, const std::string&) override {
        // An empty reply marks a detector that this interface does not hold.
        return Holds(d) ? "OK" : "";
    }
    void ReadConfiguration(CVNQ::Detector*) override {}
    std::string GetDetectorName(CVNQ::Detector*) override { return "?"; }
    // The value becomes part of the entry: a rate of 500 is recorded as "rate 500".
    void SetScanRate(CVNQ::Detector*, unsigned v) override { calls.push_back("rate " + std::to_string(v)); }
    unsigned GetScanRate(CVNQ::Detector*) override { return 0; }
    void SetExposureTime(CVNQ::Detector*, unsigned v) override { calls.push_back("exposure " + std::to_string(v)); }
    unsigned GetExposureTime(CVNQ::Detector*) override { return 0; }
    void SetMode(CVNQ::Detector*, unsigned v) override { calls.push_back("mode " + std::to_string(v)); }
    unsigned GetMode(CVNQ::Detector*) override { return 0; }
    void SetScanning(CVNQ::Detector*, bool on) override { calls.push_back(on ? "scan on" : "scan off"); }
    void SetState(CVNQ::Detector*, int) override {}
    bool OpenInterface() override { return true; }
    void CloseInterface() override {}
    // Needs both the flag and a detector held here, so a strange detector is not connected even
    // while the flag is true.
    bool IsConnected(CVNQ::Detector* d) override { return connected && Holds(d); }
    bool Connect(CVNQ::Detector* d) override { return Holds(d); }
    void Disconnect(CVNQ::Detector*) override {}
    bool RemoveDetector(CVNQ::Detector*) override { return false; }
    void ScanForDetectors() override {}
    unsigned GetLineSize(CVNQ::Detector* d) override { return LineRecordSize(d); }
    unsigned GetLineErrors(CVNQ::Detector*) override { return 0; }
    bool ConfigureDetector(CVNQ::Detector*, void*) override { return false; }
    std::string GetInterfaceInfo() override { return "test\r\n"; }
    std::string GetAddress(CVNQ::Detector* d) override { return Holds(d) ? "127.0.0.1" : ""; }

    CVNQ::Detector* Add() {
        auto* d = new CVNQ::Detector(this, new CVNQ::TCP::ConnectionProperties);
        // The test receives the same pointer that the list keeps, so changes made through it show
        // on the interface's detector.
        Detectors.push_back(d);
        return d;
    }

    // A test may clear this at any time to act out a dropped link; Connect and Disconnect do not
    // touch it.
    bool connected = true;
    std::vector<std::string> calls;
};

}  // namespace probixtest
