#include "gui/app/testsupport/DocTestSupport.h"

#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/system/Lane.h"

#include "tessaro/core/statistics/RejectReport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Base/testsupport/ScratchOdbc.h"
#include "IniManager/IniFile.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/resources/StringTable.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"

namespace doctest {

// The artwork is added once per process, but a fresh text module is installed on each call,
// because a test may have reset the language module in between.
void UseProgramTextsAndArtwork() {
    static bool artwork = false;
    if (!artwork) {
        artwork::AddControlArtwork(ui::AppModule());
        artwork = true;
    }
    auto texts = std::make_shared<ui::ResourceModule>("program-texts");
    strings::AddStringTable(*texts);
    ui::SetLanguageModule(texts);
}

// ASSERT_TRUE returns from this function only, so it has to return void and the caller carries on
// after a failure. If the read fails, nothing is written back and the file keeps its content.
void SetIniNumber(const std::filesystem::path& path, const wchar_t* section, const wchar_t* key,
                  int value) {
    IniFile file(cfgtest::SystemForm(path));
    ASSERT_TRUE(file.ReadFile());
    file.WriteInt(section, key, value);
    ASSERT_TRUE(file.WriteFile());
}

int FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to choose a free one;
    // getsockname then reads back the choice. A failure in any step ends in the return value 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    close(probe);
    return bound ? ntohs(address.sin_port) : 0;
}

// Reads until the command closes its output. The exit status is dropped, and a command that cannot
// be started yields an empty string, just like one that prints nothing.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The sample lane's blend processor registers its customer data source: in a scratch ODBC
// folder of this program, never in the system's odbc.ini.
const testsupport::ScratchOdbc odbcFolder;

ImageInfo* MakeImage(int width, int lines, int layers, bool rejected, int runCounter) {
    auto* info = new ImageInfo(nullptr);
    info->AddRef();
    auto* data = new ImageData(nullptr, static_cast<uint32_t>(width), static_cast<uint32_t>(lines),
                               static_cast<uint32_t>(layers));
    data->AddRef();
    // Rows are stored one after another with a stride of width. Pixel (3, 2) of layer 1 holds 1000
    // + 20 + 3 = 1023. Values repeat once width exceeds 10, as (10, 0) equals (0, 1), and the cast
    // wraps above 65535.
    for (int l = 0; l < layers; ++l)
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < width; ++x)
                data->GetLayer(static_cast<uint32_t>(l))[y * width + x] =
                        static_cast<uint16_t>(1000 * l + 10 * y + x);
    // The region's corners are inclusive, hence the minus one.
    data->SetRegion(0, 0, width - 1, lines - 1);
    info->SetImage(0, data);
    info->viewCount = 1;
    info->rejected = rejected;
    info->productCount = runCounter;
    info->runningNumber = 1;
    return info;
}

// ---- GUI stage ----------------------------------------------------------------------------

void TestGui::EnterImage(ImageInfo* image) {
    if (entered) entered->Release();
    entered = image;
    if (image) image->AddRef();
}

TestGui::~TestGui() {
    if (entered) entered->Release();
    for (ImageInfo* image : ring_)
        if (image) image->Release();
    for (ImageInfo* image : rejects_)
        if (image) image->Release();
}

void TestGui::Push(ImageInfo* image) {
    // The new reference is taken before the slot's old one is released, so pushing an image that
    // already sits in this slot cannot destroy it.
    image->AddRef();
    if (ring_[imageIndex_]) ring_[imageIndex_]->Release();
    ring_[imageIndex_] = image;
    imageIndex_ = (imageIndex_ + 1) % queueSize_;
    imageFill_ = std::min(imageFill_ + 1, queueSize_);
    if (!image->rejected || image->noReject) return;
    // In manual mode a full queue drops the new reject, so the oldest one still waiting for
    // confirmation is not overwritten. The image stays in the ring. In automatic mode the oldest
    // reject is replaced instead.
    if (manual_ && rejectFill_ == queueSize_) return;
    image->AddRef();
    if (rejects_[rejectIndex_]) rejects_[rejectIndex_]->Release();
    rejects_[rejectIndex_] = image;
    rejectIndex_ = (rejectIndex_ + 1) % queueSize_;
    rejectFill_ = std::min(rejectFill_ + 1, queueSize_);
}

ImageInfo* TestGui::GetImage(int32_t index) {
    // -1 asks for the newest image. Before the first push that resolves to the last slot, which is
    // still null, so the caller gets null.
    if (index == -1) index = GetLatestImageIndex();
    if (index < 0 || index >= queueSize_) return nullptr;
    ImageInfo* image = ring_[index];
    if (image) image->AddRef();
    return image;
}

// In manual mode "latest" means the oldest unconfirmed reject. With queue size 10 and three
// rejects pushed, the write index is 3 and the fill 3, giving slot 0; after one confirmation the
// fill is 2, giving slot 1.
int32_t TestGui::GetLatestRejectIndex() {
    if (manual_) return Wrap(rejectIndex_ - rejectFill_);
    return Wrap(rejectIndex_ - 1);
}

ImageInfo* TestGui::GetRejectImage(int32_t index) {
    const int latest = GetLatestRejectIndex();
    if (index == -1) {
        index = latest;
    } else if (manual_) {
        // Mirrors the index around the oldest reject, so a caller stepping backwards moves on to
        // newer ones. With latest 0 and size 10, index 9 becomes -9 and then 1, the second oldest.
        // For an index within the queue one correction by the queue size is enough.
        index = 2 * latest - index;
        if (index < 0)
            index += queueSize_;
        else if (index >= queueSize_)
            index -= queueSize_;
    }
    if (index < 0 || index >= queueSize_) return nullptr;
    ImageInfo* image = rejects_[index];
    if (image) image->AddRef();
    return image;
}

void TestGui::ConfirmOldestReject() {
    if (!manual_ || rejectFill_ == 0) return;
    const int i = GetLatestRejectIndex();
    if (rejects_[i]) rejects_[i]->Release();
    rejects_[i] = nullptr;
    // Lowering the fill alone moves the oldest position forward, since it is derived from write
    // index minus fill; the write index must stay as it is.
    --rejectFill_;
}

// ---- core ---------------------------------------------------------------------------------

bool TestStatistic::GetRejectReport(RejectReport& report) {
    SYSTEMTIME time{};
    report.Clear();
    // Adds kind0 entries of reject kind 0, all with the same zeroed time. Clearing the report
    // first keeps repeated calls from adding up.
    for (int i = 0; i < kind0; ++i) report.AddReject(0, time);
    return true;
}

TestCore::TestCore(const std::wstring& folder) : info_(folder) { SetGuiCore(this); }

TestCore::~TestCore() {
    // Unregisters only itself. When a fixture replaces its core, the new one is constructed and
    // installed before the old one is destroyed, and an unconditional reset would remove the new
    // one.
    if (GetGuiCore() == this) SetGuiCore(nullptr);
}

bool TestCore::CopySetupToClipboard(int lane, int setup) {
    plat::CriticalSectionLock guard(lock_);
    const SetupInfo* info = FindSetupConfig(*this, lane, setup);
    return info && Lane::PutSetupOnClipboard(info->GetPath());
}

bool TestCore::PasteSetup(int lane, const std::wstring& name) {
    plat::CriticalSectionLock guard(lock_);
    const LaneInfo* info = FindLaneConfig(*this, lane);
    return info && Lane::PasteSetupInto(info->GetPath(), name);
}

bool TestCore::CreateSetupFromStandard(int lane, int entry, const std::wstring& name) {
    plat::CriticalSectionLock guard(lock_);
    const LaneInfo* info = FindLaneConfig(*this, lane);
    return info && entry >= 0 && Lane::ImportStandardSetupInto(info->GetPath(), unsigned(entry), name);
}

void TestCore::SetStandardSetupFile(const std::wstring& path) { Lane::SetStandardSetupFile(path); }

// The reference stays valid until RemovePipe or another AddPipe for the same lane and view, which
// replaces the pipe.
TestPipe& TestCore::AddPipe(int lane, int view) {
    plat::CriticalSectionLock guard(lock_);
    auto& pipe = pipes_[{lane, view}];
    pipe = std::make_unique<TestPipe>();
    return *pipe;
}

void TestCore::RemovePipe(int lane, int view) {
    std::unique_ptr<TestPipe> pipe;
    {
        plat::CriticalSectionLock guard(lock_);
        auto it = pipes_.find({lane, view});
        if (it == pipes_.end()) return;
        pipe = std::move(it->second);
        pipes_.erase(it);
    }
    // Runs after the core lock is released, because Destroy waits for the listener lock. A
    // listener that holds it may still call the core's getters, which need the core lock, and
    // would otherwise deadlock. The pipe is already out of the map, so new lookups find nothing.
    pipe->Destroy();
}

// The lock covers the lookup only. The pointer, and those the getters below derive from it, lasts
// as long as the pipe stays in the map.
TestPipe* TestCore::Pipe(int lane, int view) {
    plat::CriticalSectionLock guard(lock_);
    auto it = pipes_.find({lane, view});
    return it == pipes_.end() ? nullptr : it->second.get();
}

GuiIfc* TestCore::GetGuiProcessor(int lane, int view) {
    TestPipe* pipe = Pipe(lane, view);
    return pipe ? &pipe->gui : nullptr;
}
plat::EventObject* TestCore::GetPipeImageEvent(int lane, int view) {
    TestPipe* pipe = Pipe(lane, view);
    return pipe ? &pipe->image : nullptr;
}
plat::EventObject* TestCore::GetPipeTerminateEvent(int lane, int view) {
    TestPipe* pipe = Pipe(lane, view);
    return pipe ? &pipe->terminate : nullptr;
}
plat::CriticalSection* TestCore::GetPipeListenerLock(int lane, int view) {
    TestPipe* pipe = Pipe(lane, view);
    return pipe ? &pipe->listener : nullptr;
}

// ---- shell --------------------------------------------------------------------------------

namespace {
class RecordingFrame : public CMDIFrameWnd {
public:
    // Keeps a reference to the caller's vector, which must outlive the frame. TestShell ensures
    // this by declaring posts before frame_, so it is constructed earlier and destroyed later.
    explicit RecordingFrame(std::vector<std::pair<UINT, LPARAM>>& posts) {
        for (UINT message : {1029u, 1035u})
            MapMessage(message, [&posts, message](WPARAM, LPARAM l) {
                posts.push_back({message, l});
                return LRESULT{0};
            });
    }
};
}  // namespace

TestShell::TestShell() : frame_(std::make_unique<RecordingFrame>(posts)) {
    ui::test::Start();
    frame_->LoadFrame(3015, WS_POPUP | WS_VISIBLE);
}

TestShell::~TestShell() {
    // A test may have destroyed the window already, in which case there is no handle left.
    if (frame_->GetSafeHwnd()) frame_->DestroyWindow();
}

CRect TestShell::GetViewArea() {
    CRect r;
    if (CWnd* client = frame_->GetClient()) client->GetClientRect(&r);
    return r;
}

// ---- configuration ------------------------------------------------------------------------

void DocFixture::SetUp() { cfgtest::ConfigFolderTest::SetUp(); }

void DocFixture::TearDown() {
    // The core goes first, since it was built on the base fixture's folder and must also
    // unregister as the GUI's core.
    core_.reset();
    cfgtest::ConfigFolderTest::TearDown();
}

// For {2, 0, 1}, lane 0 lists products 0 and 1 through Switch.ini, lane 1 has a setup without
// products, and lane 2 names its single product, id 200, directly in Setup.ini. Each lane gets
// exactly one setup, which is also its current one.
void DocFixture::WriteLanes(const std::vector<int>& products) {
    std::string main = "[Tessaro]\nName=Test Line\n[Lane]\n";
    for (size_t i = 0; i < products.size(); ++i)
        main += "Lane" + std::to_string(i) + "=Lane" + std::to_string(i) + "\\Lane.ini\n";
    Write("Tessaro.ini", main);
    for (size_t i = 0; i < products.size(); ++i) {
        const std::string lane = "Lane" + std::to_string(i);
        const std::string n = std::to_string(i);
        Write(lane + "/Lane.ini", "[Lane]\nName=Lane " + n +
                                          "\nUniqueID=" + std::to_string(10 + i) +
                                          "\nCurrentSetup=0\n[Setup]\nSetup0=Setup0\\Setup.ini\n");
        std::string setup =
                "[Setup]\nName=Setup " + n + "\nUniqueID=" + std::to_string(20 + i) + "\n";
        if (products[i] == 1) setup += "[Product]\nProduct0=Product0.ini\n";
        if (products[i] > 1) {
            setup += "[SizeSwitch]\nSwitch=Switch.ini\n";
            std::string list = "[Product]\n";
            for (int p = 0; p < products[i]; ++p)
                list += "Product" + std::to_string(p) + "=Product" + std::to_string(p) + ".ini\n";
            Write(lane + "/Setup0/Switch.ini", list);
        }
        Write(lane + "/Setup0/Setup.ini", setup);
        for (int p = 0; p < products[i]; ++p)
            Write(lane + "/Setup0/Product" + std::to_string(p) + ".ini",
                  "[Product]\nName=Product " + n + "." + std::to_string(p) +
                          "\nUniqueID=" + std::to_string(100 * i + p) + "\n");
    }
}

TestCore& DocFixture::MakeCore() {
    core_ = std::make_unique<TestCore>(Folder());
    return *core_;
}

}  // namespace doctest
