/*
 * Gives callers one detector class and passes its calls on to an implementation picked once, in
 * the constructor, from the detector type. The implementation holds the settings and the
 * connection; this layer adds the missing-implementation results, the version bytes, the address
 * clean-up in Connect and the reset of the acquisition mode after a preparation. A type that
 * neither branch knows leaves the object without an implementation. Methods then answer with a
 * fixed value, do nothing, or throw through Need(), so callers should check the result of Connect
 * before relying on the rest.
 */
#include "detectors/ZvAPI/ZvAPI.h"

#include <cstring>
#include <exception>
#include <memory>

#include "detectors/ZvAPI/ZvBaseInterface.h"
#include "detectors/ZvAPI/ZvDetectorZorvath_X.h"
#include "detectors/ZvAPI/ZvKelmoraDetector.h"

namespace {

// Read as 2.2.0.11. Connect and GetVersion both copy exactly four bytes from here, so the length
// must stay 4.
constexpr unsigned char kVersion[4] = {2, 2, 0, 11};

// Decides which types the constructor serves with ZvDetectorZorvath_X. A new type of that family
// has to be listed here, otherwise it falls to the default and its ZvAPI gets no implementation.
// Kelmora is not listed because the constructor deals with it first.
bool ZorvathType(ZvAPI_Enum_DetectorType type) {
    switch (type) {
    case ZvAPI_DETECTOR_ZORVATH_X:
    case ZvAPI_DETECTOR_ZORVATH_POE:
    case ZvAPI_DETECTOR_ZORVATH_TOLVERA:
    case ZvAPI_DETECTOR_RENVO:
    case ZvAPI_DETECTOR_ZORVATH_TDI:
    case ZvAPI_DETECTOR_ZORVATH_TDIX:
    case ZvAPI_DETECTOR_ZORVATH_OEM: return true;
    default: return false;
    }
}

}  // namespace

// Assigns impl_ only for a known type. For others it returns without an error and without touching
// impl_, so the null tests in the other methods depend on the member starting out as null.
ZvAPI::ZvAPI(ZvAPI_Enum_DetectorType type) {
    if (type == ZvAPI_DETECTOR_KELMORA) {
        // The unique_ptr owns the object until SetDetectorType has returned, so an exception there
        // frees it. Only then does release() hand it to the raw impl_, which the destructor
        // deletes.
        auto impl = std::make_unique<ZvKelmoraDetector>();
        impl->SetDetectorType(type);
        impl_ = impl.release();
        return;
    }
    if (!ZorvathType(type)) return;
    auto impl = std::make_unique<ZvDetectorZorvath_X>();
    impl->SetDetectorType(type);
    impl_ = impl.release();
}

ZvAPI::~ZvAPI() {
    // Deletes through the base class pointer, which requires a virtual destructor in
    // ZvBaseInterface. Deleting null is harmless, so an unknown type needs no test.
    delete impl_;
    impl_ = nullptr;
}

// Used by methods that have no result to spare for "no implementation", and by those that read
// fields directly. It throws a plain std::exception, so callers of GetFrameHeaderSize,
// SetAcquisitionMode, GetEnergyMode or PrepareTDSSettings must be ready for one where the other
// methods return a code.
ZvBaseInterface& ZvAPI::Need() {
    if (!impl_) throw std::exception();
    return *impl_;
}

TOLBEK_ReturnCode ZvAPI::Connect(const char* address) {
    if (!impl_) return ZV_RESULT_NO_IMPLEMENTATION;
    // Copied before the call so that the implementation already has the version while it connects.
    std::memcpy(impl_->ApiVersion, kVersion, 4);
    // The local string owns the text passed on below, so the pointer is valid only until Connect
    // returns; an implementation that needs the address later must keep its own copy.
    const std::string normalised = ZvBaseInterface::NormalizeAddressText(address);
    return impl_->Connect(normalised.c_str());
}
// The code for a missing implementation is not the same throughout: 6 here and in GetStatus,
// SetNumFrames, Abort and DePrepare, 14 in most of the others, named constants in a few. Callers
// that compare codes depend on these values.
TOLBEK_ReturnCode ZvAPI::Disconnect() { return impl_ ? impl_->Disconnect() : 6; }
bool ZvAPI::isAlive() { return impl_ && impl_->isAlive(); }
TOLBEK_ReturnCode ZvAPI::ChangeIpAddress(unsigned char third, unsigned char fourth) {
    return impl_ ? impl_->ChangeIpAddress(third, fourth) : 6;
}
// The text goes on exactly as given; NormalizeAddressText is applied in Connect only.
TOLBEK_ReturnCode ZvAPI::SetHostIPAddress(const char* address) {
    return impl_ ? impl_->SetHostIPAddress(address) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetDataAddress(const char* address, int port) {
    return impl_ ? impl_->SetDataAddress(address, port) : 14;
}

// With a live connection the implementation answers, and the address goes to it unchecked.
// Otherwise a null or empty address gives ZvAPI_DETECTOR_UNKNOWN, and any other is put to a local
// object that is destroyed on return, leaving impl_ and its settings untouched.
ZvAPI_Enum_DetectorType ZvAPI::GetDetectorType(const char* address) {
    if (impl_ && impl_->isAlive()) return impl_->GetDetectorType(address);
    // Asked of the address itself through a Zorvath implementation without a connection.
    ZvDetectorZorvath_X temporary;
    if (!address || !*address) return ZvAPI_DETECTOR_UNKNOWN;
    return temporary.GetDetectorType(address);
}

void ZvAPI::GetVersion(unsigned char version[4]) { std::memcpy(version, kVersion, 4); }
TOLBEK_ReturnCode ZvAPI::SetLogFile(const char* path, TOLBEK_LogType type) {
    return impl_ ? impl_->SetLogFile(path, type) : 14;
}
TOLBEK_ReturnCode ZvAPI::DumpCommunicationToFile(char* path) {
    return impl_ ? impl_->DumpCommunicationToFile(path) : 14;
}
// Without an implementation the buffer is not written, not even with a terminating zero, so the
// caller should initialise it first.
void ZvAPI::GetLastErrorMessage(char* buffer, int size) {
    if (impl_) impl_->GetLastErrorMessage(buffer, size);
}

unsigned ZvAPI::GetDetectorWidth() { return impl_ ? impl_->GetDetectorWidth() : 14; }
unsigned ZvAPI::GetDetectorHeight() { return impl_ ? impl_->GetDetectorHeight() : 14; }
// -1 cannot be mistaken for a number of boards.
int ZvAPI::GetNumBoards() { return impl_ ? impl_->GetNumBoards() : -1; }
unsigned ZvAPI::GetFrameHeaderSize() { return Need().GetFrameHeaderSize(); }
unsigned ZvAPI::GetSequenceHeaderSize() { return Need().GetSequenceHeaderSize(); }
unsigned char* ZvAPI::GetPointerToSequenceHeader() {
    return impl_ ? impl_->GetPointerToSequenceHeader() : nullptr;
}
// On the result 6 from a missing implementation, status keeps its earlier contents.
TOLBEK_ReturnCode ZvAPI::GetStatus(unsigned char board, ZVAPI_DetectorStatusStruct* status) {
    return impl_ ? impl_->GetStatus(board, status) : 6;
}
TOLBEK_ReturnCode ZvAPI::GetDetectorParameter(ZvAPI_Enum_DetectorParam parameter, void* buffer,
                                              unsigned size) {
    return impl_ ? impl_->GetDetectorParameter(parameter, buffer, size) : 14;
}
// Turns an exception from the implementation into ZV_RESULT_FAILED, so a caller cannot tell it
// from a missing implementation. GetDetectorParameter has no such guard and lets exceptions
// through.
TOLBEK_ReturnCode ZvAPI::ChangeDetectorParameter(unsigned key, void* value, unsigned size) {
    if (!impl_) return ZV_RESULT_FAILED;
    try {
        return impl_->ChangeDetectorParameter(key, value, size);
    } catch (...) { return ZV_RESULT_FAILED; }
}
unsigned ZvAPI::GetAcqTime() { return impl_ ? impl_->GetAcqTime() : 14; }
TOLBEK_ReturnCode ZvAPI::LoadPCR() { return impl_ ? impl_->LoadPCR() : 14; }
// The output value is left as it was when there is no implementation, so test the result before
// using it.
TOLBEK_ReturnCode ZvAPI::ReadRegister(unsigned char board, unsigned address, unsigned& value) {
    return impl_ ? impl_->ReadRegister(board, address, value) : 14;
}
TOLBEK_ReturnCode ZvAPI::WriteRegister(TOLBEK_DistributionMode mode, unsigned char board,
                                       unsigned address, unsigned value) {
    return impl_ ? impl_->WriteRegister(mode, board, address, value) : 14;
}
TOLBEK_ReturnCode ZvAPI::DetectorGeneralCMD(TOLBEK_DistributionMode mode, unsigned char board,
                                            unsigned command, unsigned address, unsigned char* data,
                                            unsigned length, unsigned extra) {
    return impl_ ? impl_->DetectorGeneralCMD(mode, board, command, address, data, length, extra)
                 : 14;
}

TOLBEK_ReturnCode ZvAPI::SetEnergyMode(ZvAPI_Enum_EnergyMode mode) {
    return impl_ ? impl_->SetEnergyMode(mode) : 14;
}
// Reads the stored field and casts it without a range check, so the result is whatever number
// ENERGY_Mode holds.
ZvAPI_Enum_EnergyMode ZvAPI::GetEnergyMode() {
    return static_cast<ZvAPI_Enum_EnergyMode>(Need().ENERGY_Mode);
}
// Has no return code, so a missing implementation shows up as an exception from Need(). The mode
// has to be set again before each preparation that needs it, because Prepare and Prepare_LowPower
// reset it.
void ZvAPI::SetAcquisitionMode(ZvAPI_Enum_AcquisitionMode mode) { Need().SetAcquisitionMode(mode); }
TOLBEK_ReturnCode ZvAPI::SetDataMode(TOLBEK_DataMode mode) {
    return impl_ ? impl_->SetDataMode(mode) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetFrameRate(double hz) { return impl_ ? impl_->SetFrameRate(hz) : 14; }
// Reads the stored setting. The cast drops any fraction: a Frame_Rate of 12.5 would come back as
// 12.
unsigned ZvAPI::GetFrameRate() { return impl_ ? static_cast<unsigned>(impl_->Frame_Rate) : 14; }
TOLBEK_ReturnCode ZvAPI::SetNumFrames(unsigned frames) {
    return impl_ ? impl_->SetNumFrames(frames) : 6;
}
int ZvAPI::GetNumFrames() { return impl_ ? impl_->Num_Frames : 6; }
TOLBEK_ReturnCode ZvAPI::SetAcqTime(unsigned microseconds) {
    return impl_ ? impl_->SetAcqTime(microseconds) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetGapTime(unsigned microseconds) {
    return impl_ ? impl_->SetGapTime(microseconds) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetTriggerMode(ZvAPI_Enum_TriggerMode mode) {
    return impl_ ? impl_->SetTriggerMode(mode) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetTriggerType(ZvAPI_Enum_TriggerType type) {
    return impl_ ? impl_->SetTriggerType(type) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetTriggerStartDelay(unsigned delay) {
    return impl_ ? impl_->SetTriggerStartDelay(delay) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetAutoTriggerThreshold(unsigned counts) {
    return impl_ ? impl_->SetAutoTriggerThreshold(counts) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetROI(unsigned x, unsigned y, unsigned width, unsigned height) {
    return impl_ ? impl_->SetROI(x, y, width, height) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetBinningMode(ZvAPI_Enum_BinningMode mode) {
    return impl_ ? impl_->SetBinningMode(mode) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetBinning(unsigned x, unsigned y) {
    return impl_ ? impl_->SetBinning(x, y) : 14;
}
// With no return code and no call to Need(), this does nothing and reports nothing when the
// implementation is missing; the interlaced option below behaves the same way.
void ZvAPI::SetOption_Line_Binning(int v) {
    if (impl_) impl_->SetOption_Line_Binning(v);
}
void ZvAPI::SetOption_Interlaced_In_Frame_Mode(int v) {
    if (impl_) impl_->SetOption_Interlaced_In_Frame_Mode(v);
}
TOLBEK_ReturnCode ZvAPI::SetThresholds(unsigned char lowCoarse, unsigned char lowFine,
                                       unsigned char highCoarse, unsigned char highFine) {
    return impl_ ? impl_->SetThresholds(lowCoarse, lowFine, highCoarse, highFine) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetThresholdsInKV(const unsigned* kev, int count) {
    return impl_ ? impl_->SetThresholdsInKV(kev, count) : 14;
}
// Each list travels with its own count, and neither pointers nor counts are checked at this level.
TOLBEK_ReturnCode ZvAPI::PrepareForMultiThresholdSweep(const unsigned* low, int lowCount,
                                                       const unsigned* high, int highCount,
                                                       int framesPerThreshold) {
    return impl_ ? impl_->PrepareForMultiThresholdSweep(low, lowCount, high, highCount,
                                                        framesPerThreshold)
                 : 14;
}
TOLBEK_ReturnCode ZvAPI::SetOptionUseMultiThresholdsSweep(bool on) {
    return impl_ ? impl_->SetOptionUseMultiThresholdsSweep(on) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetIPDFactor(double factor) {
    return impl_ ? impl_->SetIPDFactor(factor) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetOptionAnticoincidence(bool on) {
    return impl_ ? impl_->SetOptionAnticoincidence(on) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetOptionGeneratePatterns(const ZVAPI_PatternGeneration& p) {
    return impl_ ? impl_->SetOptionGeneratePatterns(p) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetOptionSendFrameDescriptor(bool on) {
    return impl_ ? impl_->SetOptionSendFrameDescriptor(on) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetOptionLoadPCR_WhenConnecting(bool on) {
    return impl_ ? impl_->SetOptionLoadPCR_WhenConnecting(on) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetRetransmissionOption(TOLBEK_Retransmission r) {
    return impl_ ? impl_->SetRetransmissionOption(r) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetSensorSetupRegisters(unsigned setting) {
    return impl_ ? impl_->SetSensorSetupRegisters(setting) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetStabilizationFrequency(unsigned tc) {
    return impl_ ? impl_->SetStabilizationFrequency(tc) : 14;
}
TOLBEK_ReturnCode ZvAPI::SetStabilizationFrequency(const ZVAPI_StabilizationFrequency& f) {
    return impl_ ? impl_->SetStabilizationFrequency(f) : 14;
}
TOLBEK_ReturnCode
ZvAPI::SetStabilizationFrequency_DuringIdleTime(const ZVAPI_StabilizationFrequency& f,
                                                double idleFrameRate) {
    return impl_ ? impl_->SetStabilizationFrequency_DuringIdleTime(f, idleFrameRate) : 14;
}
TOLBEK_ReturnCode ZvAPI::PrepareTDSSettings(const ZVAPI_TDSSettings& s) {
    return Need().PrepareTDSSettings(s);
}
TOLBEK_ReturnCode ZvAPI::PrepareTDSSettings_Slab(const ZVAPI_TDSSettings_Slabs& s) {
    return Need().PrepareTDSSettings_Slab(s);
}
// Throws without an implementation, as GetTDS_Steps does, whereas GetTDS_Prescaler returns -1.
bool ZvAPI::GetOptionTDS() { return Need().Tds.Enabled != 0; }
// The value returned is the StepSize field, not a count of steps.
unsigned ZvAPI::GetTDS_Steps() { return static_cast<unsigned>(Need().Tds.StepSize); }
TOLBEK_ReturnCode ZvAPI::SetTDS_Prescaler(unsigned prescaler) {
    return impl_ ? impl_->SetTDS_Prescaler(prescaler) : 14;
}
int ZvAPI::GetTDS_Prescaler() { return impl_ ? impl_->TDS_PreScaler : -1; }
TOLBEK_ReturnCode ZvAPI::PrintCurrentSettings(const char* path) {
    if (!impl_) return ZV_RESULT_FAILED;
    try {
        return impl_->PrintCurrentSettings(path);
    } catch (...) { return ZV_RESULT_FAILED; }
}
// An exception while loading becomes ZV_RESULT_FAILED. Nothing is rolled back here, so settings
// applied before the failure may remain.
TOLBEK_ReturnCode ZvAPI::LoadParameters(const char* path) {
    if (!impl_) return ZV_RESULT_FAILED;
    try {
        return impl_->LoadParameters(path);
    } catch (...) { return ZV_RESULT_FAILED; }
}

// The acquisition mode applies to the next preparation only, whatever its result.
TOLBEK_ReturnCode ZvAPI::Prepare(void* frameBuffer, void* headerBuffer) {
    if (!impl_) return ZV_RESULT_NOT_AVAILABLE;
    const int r = impl_->Prepare(frameBuffer, headerBuffer);
    // Has to follow the call, so that the chosen mode is still in place while Prepare runs. The
    // result is kept in r first and is returned unchanged, failure codes included.
    impl_->AcquisitionMode = ZV_ACQMODE_AS_SET;
    return r;
}
TOLBEK_ReturnCode ZvAPI::Prepare_LowPower(void* frameBuffer, void* headerBuffer) {
    if (!impl_) return ZV_RESULT_NOT_AVAILABLE;
    const int r = impl_->Prepare_LowPower(frameBuffer, headerBuffer);
    // Same reset as in Prepare: a mode used up by a low-power preparation does not carry over to a
    // later one of either kind.
    impl_->AcquisitionMode = ZV_ACQMODE_AS_SET;
    return r;
}
TOLBEK_ReturnCode ZvAPI::WaitForTrigger_HighPower() {
    return impl_ ? impl_->WaitForTrigger_HighPower() : 14;
}
TOLBEK_ReturnCode ZvAPI::Acquire() { return impl_ ? impl_->Acquire() : 14; }
TOLBEK_ReturnCode ZvAPI::ApplySoftwareTrigger() {
    return impl_ ? impl_->ApplySoftwareTrigger() : 14;
}
TOLBEK_ReturnCode ZvAPI::Abort() { return impl_ ? impl_->Abort() : 6; }
TOLBEK_ReturnCode ZvAPI::DePrepare(bool a, bool b) { return impl_ ? impl_->DePrepare(a, b) : 6; }
