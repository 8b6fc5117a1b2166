#include "tessaro/pipe/testsupport/PipeTestSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <sstream>
#include <stdexcept>

#include "IniManager/IniFile.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/pipe/ImageProcessor.h"

namespace pipetest {

namespace {

std::mutex g_logLock;
std::vector<std::string> g_log;

// Two meeting nodes wait here for each other.
std::mutex g_meetLock;
std::condition_variable g_meetCv;
int g_meetWaiting = 0;
int g_meetGeneration = 0;

}  // namespace

std::atomic<int> TestNode::meetings{0};

void TestLane::RunOutputs(ImageInfo* image) {
    std::lock_guard<std::mutex> guard(lock);
    outputs.push_back(image->runningNumber);
}

std::vector<std::string> RunLog() {
    std::lock_guard<std::mutex> guard(g_logLock);
    return g_log;
}

void ClearRunLog() {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.clear();
}

TestNode::TestNode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                   const NodePorts& p)
    : TessaroNode(p.inputCapacity ? p.inputs : 1, p.inputCapacity ? p.inputCapacity : 1,
                  p.outputCapacity ? p.outputs : 1, p.outputCapacity ? p.outputCapacity : 1,
                  iniPath, owner, core),
      ports(p) {}

TessaroNode* TestNode::Create(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                              const NodePorts& ports) {
    return new TestNode(iniPath, owner, core, ports);
}

TessaroNode* TestNode::CreateTwoInputs(const std::wstring& iniPath, ImageProcessor* owner,
                                       PipeCoreIfc* core, const NodePorts&) {
    return new TestNode(iniPath, owner, core, NodePorts{2, 2, 1, 1});
}

const std::type_info& TestNode::GetInputType(int) { return typeid(ImageData); }

bool TestNode::HasOutputType(int, const std::type_info& type) { return type == typeid(ImageData); }

void TestNode::ReadSettings() {
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    SetDeferred(iniFile_->ReadInt(L"Test", L"Deferred", 0) != 0);
    meet_ = iniFile_->ReadInt(L"Test", L"Meet", 0) != 0;
    loseOutput_ = iniFile_->ReadInt(L"Test", L"LoseOutput", 0) != 0;
    repeat_ = iniFile_->ReadInt(L"Test", L"Repeat", 0) != 0;
    reject_ = rejectSetting_ = iniFile_->ReadInt(L"Test", L"Reject", 0) != 0;
    throw_ = iniFile_->ReadInt(L"Test", L"Throw", 0) != 0;
    marks_.clear();
    const std::wstring marks = iniFile_->ReadString(L"Test", L"Marks", L"");
    for (size_t start = 0; start < marks.size();) {
        const size_t comma = std::min(marks.find(L',', start), marks.size());
        marks_.push_back(marks.substr(start, comma - start));
        start = comma + 1;
    }
    if (iniFile_->ReadInt(L"Test", L"ThrowOnRead", 0) != 0) throw std::runtime_error("settings");
}

void TestNode::Process(bool learning) {
    lastLearning = learning;
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        g_log.push_back(std::string("N").append(std::to_string(GetId())));
    }
    if (throw_) throw std::runtime_error("test node");
    if (meet_) {
        std::unique_lock<std::mutex> lock(g_meetLock);
        int generation = g_meetGeneration;
        if (++g_meetWaiting == 2) {
            g_meetWaiting = 0;
            ++g_meetGeneration;
            meetings += 2;
            g_meetCv.notify_all();
        } else if (!g_meetCv.wait_for(lock, std::chrono::seconds(5),
                                      [&] { return g_meetGeneration != generation; })) {
            g_meetWaiting = 0;  // the other one never came: not parallel
        }
    }
    ImageInfo* image = GetOwner() ? GetOwner()->GetCurrentInfo() : nullptr;
    if (repeat_ && passes_++ == 0 && GetOwner()) GetOwner()->SetRepeat(true);
    // Neighbour requests and rejects spelled in the barcode: "P<bank>", "N<bank>", "R".
    if (image) {
        const std::wstring& code = image->barcode;
        for (size_t i = 0; i < code.size(); ++i) {
            if ((code[i] == L'P' || code[i] == L'N') && i + 1 < code.size()) {
                int bank = code[i + 1] - L'0';
                if (code[i] == L'P')
                    GetOwner()->RequestRejectPrevious(bank, 0, 42, L"neighbour");
                else
                    GetOwner()->RequestRejectNext(bank, 0, 42, L"neighbour");
            }
        }
        if (code.find(L'R') != std::wstring::npos) reject_ = true;
    }
    if (reject_ && image) {
        image->rejected = true;
        if (RejectInfo* reject = GetCore()->GetResourceServer()->GetRejectInfo()) {
            reject->rejectBank = 2;
            image->AddRejectInfo(reject);
        }
        reject_ = rejectSetting_;
    }
    if (image && image->GetImage(0)) {
        for (const std::wstring& name : marks_) {
            if (DisplayInfo* mark = GetCore()->GetResourceServer()->GetDisplayInfo()) {
                mark->text = name;
                image->GetImage(0)->AddDisplayInfo(mark);
            }
        }
    }
    if (loseOutput_) {
        ReportLostOutput();
        return;
    }
    for (int32_t o = 0; o < GetOutputCount(); ++o) {
        if (RefCntObject* input = GetInput(0)) {
            input->AddRef();
            SetOutput(o, input);
        }
    }
}

void RegisterTestNodes() {
    for (const wchar_t* name :
         {L"GreaterThan", L"MorphPeak", L"EdgeDetect", L"QuadFilter", L"LabelObjects",
          L"ObjectInfoJoin", L"OutlierReduction", L"ObjectAnalyser"})
        RegisterNodeClass(name, &TestNode::Create);
    for (const wchar_t* name : {L"NodeDifference", L"CombineNode"})
        RegisterNodeClass(name, &TestNode::CreateTwoInputs);
}

ImageInfo* MakeImage(TessaroResourceServer& pools, int views, std::vector<int> empty) {
    ImageInfo* image = pools.GetImageInfoWithImages(views, 8, 12, 1, true);
    if (!image) return nullptr;
    image->viewCount = views;
    for (int v = 0; v < views; ++v) {
        ImageData* view = image->GetImage(v);
        for (uint32_t line = 0; line < view->GetLines(); ++line)
            view->GetBeltPositions()[line] = int32_t(100 + line);
        bool isEmpty = false;
        for (int e : empty) isEmpty = isEmpty || e == v;
        if (isEmpty) {
            view->SetRegion(1, 1, 0, 0);  // a pooled image keeps the region of its last use
            continue;
        }
        view->SetRegion(1, 2, 6, 9);
        view->boundaryLines = 1;
        view->pixelOffset = 500;
    }
    return image;
}

void ProductTest::SetUp() {
    cfgtest::ConfigFolderTest::SetUp();
    RegisterTestNodes();
    ClearRunLog();
}

void ProductTest::TearDown() { cfgtest::ConfigFolderTest::TearDown(); }

void ProductTest::WriteProduct(const std::vector<std::string>& nodes,
                               const std::vector<std::string>& links, const std::string& extra) {
    std::ostringstream product;
    product << "[Product]\nName=Product\n" << extra << "[Node]\n";
    for (const std::string& node : nodes) {
        std::string id = node.substr(0, node.find(':'));
        product << "Node" << id << "=Node" << id << "\n";
    }
    for (const std::string& node : nodes) {
        // "id:type" or "id:type:Key=1;Key=1"
        size_t first = node.find(':');
        size_t second = node.find(':', first + 1);
        std::string id = node.substr(0, first);
        std::string type = node.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                              : second - first - 1);
        if (type.empty()) continue;  // a [Node] key without its section
        product << "[Node" << id << "]\nIniFile=" << type << ",n" << id << ".ini\n";
        std::string settings = "[TessaroNode]\nVerbose=0\n[Test]\n";
        if (second != std::string::npos) {
            std::string rest = node.substr(second + 1);
            for (char& c : rest)
                if (c == ';') c = '\n';
            settings += rest + "\n";
        }
        Write("n" + id + ".ini", settings);
    }
    std::map<std::string, std::vector<std::string>> successors;
    for (const std::string& link : links) {
        // "from.output>to.input"
        size_t dot = link.find('.'), arrow = link.find('>'), dot2 = link.find('.', arrow);
        std::string from = link.substr(0, dot);
        successors[from].push_back(link.substr(dot + 1, arrow - dot - 1) + "," +
                                   link.substr(arrow + 1, dot2 - arrow - 1) + "," +
                                   link.substr(dot2 + 1));
    }
    for (const auto& [from, list] : successors) {
        product << "[Node" << from << "Successors]\n";
        for (size_t i = 0; i < list.size(); ++i) product << "Successor" << i << "=" << list[i] << "\n";
    }
    Write("Product.ini", product.str());
}

}  // namespace pipetest
