#pragma once
// The setup test: replays the stored image files of SetupTest\GoodImages and
// SetupTest\BadImages through the pipe of lane 0, setup 0, counts how the pipe judged them,
// moves wrongly judged files aside and logs a report with the rejecting operators.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class ClientCallbackWorker;
class ImageInfo;
class Tessaro;

class SetupTest {
public:
    // Creates the folders below baseFolder (ending in a backslash), registers the client
    // callback and starts the test thread.
    SetupTest(Tessaro* core, const std::wstring& baseFolder);
    // Stops the thread and removes the callback.
    virtual ~SetupTest();
    SetupTest(const SetupTest&) = delete;
    SetupTest& operator=(const SetupTest&) = delete;

    void GetResults(bool& finished, int32_t& goodPassed, int32_t& goodRejected,
                    int32_t& badRejected, int32_t& badPassed) const;
    double GetElapsed() const;

    static void OnImageProcessed(int32_t type, ImageInfo* image, void* test);

    struct State;

private:
    // Shared with the thread, so that a thread left running after the destructor's wait
    // touches nothing freed.
    std::shared_ptr<State> state_;
    ClientCallbackWorker* worker_ = nullptr;
    std::thread thread_;
};
