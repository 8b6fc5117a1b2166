#include "simulators/brisal/BrisalRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "simulators/modbus/ModbusRig.h"

namespace sim {

namespace {

// The port a server of the program says it opened, or 0 before it says so.
int OpenedPort(const std::string& console, const std::string& server) {
    const std::string line = "[" + server + "] opened listener on port ";
    const size_t at = console.find(line);
    // Points just past the matched text, where the number begins; atoi stops at the first
    // character that is not a digit.
    return at == std::string::npos ? 0 : std::atoi(console.c_str() + at + line.size());
}

// A TCP socket listens on the address (any address when it is none) and port: the kernel's
// table, so that no connection is made to find out.
bool Listening(const std::string& address, int port) {
    in_addr want{};
    // Text that is not an IPv4 address, the empty string included, selects the wildcard address.
    if (inet_pton(AF_INET, address.c_str(), &want) != 1) want.s_addr = htonl(INADDR_ANY);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned local = 0, localPort = 0, state = 0;
        const int fields = std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X", &local,
                                       &localPort, &state);
        if (fields == 3 && state == 0x0A && localPort == unsigned(port) && local == want.s_addr)
            return true;
    }
    return false;
}

}  // namespace

int FreePort(bool udp) {
    const int s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which asks the kernel to pick a free one; getsockname then
    // tells which. Closing the socket gives the port up again, so it is free only at that moment.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text, bool executable) {
    // The temporary stream is closed at the end of this statement, so the text is on file, and a
    // script no longer open for writing, before the mode changes or anyone runs it.
    std::ofstream(path, std::ios::binary) << text;
    if (executable) chmod(path.c_str(), 0755);
}

std::string Description(int dataPort, int commandPort, const Detector& detector) {
    std::ostringstream d;
    d << "<?xml version=\"1.0\"?>\n<root><device>\n<Id>" << detector.id
      << "</Id>\n<DiodesPerModule>" << detector.diodesPerModule << "</DiodesPerModule>\n"
      << "<DiodesPerBoard>" << detector.modules * detector.diodesPerModule
      << "</DiodesPerBoard>\n<NumberOfModules>" << detector.modules << "</NumberOfModules>\n"
      << "<BusWidth>32</BusWidth>\n<EnergyBands>1</EnergyBands>\n<IpAddress>0.0.0.0</IpAddress>\n"
         "<Subnet>255.255.255.0</Subnet>\n<Gateway>0.0.0.0</Gateway>\n"
         "<PortCommands>"
      << commandPort << "</PortCommands>\n<PortData>" << dataPort << "</PortData>\n</device></root>\n";
    return d.str();
}

// Returns a connected descriptor that the caller must close, or -1 when the connection fails.
int Host::Connect(int port, const char* address) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool Host::Send(const std::string& text) {
    // A partial write counts as failure, though the bytes already taken stay sent.
    return write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Gives one line with its CR LF and keeps the rest for the next call: from "A\r\nB" it returns
// "A\r\n" and "B" stays pending. On a timeout, a closed connection or an error it returns and
// forgets whatever has gathered, which may be empty, so a missing CR LF tells the caller that the
// reply is incomplete.
std::string Host::Reply(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const size_t at = pending_.find("\r\n");
        if (at != std::string::npos) {
            std::string line = pending_.substr(0, at + 2);
            pending_.erase(0, at + 2);
            return line;
        }
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  end - std::chrono::steady_clock::now())
                                                  .count());
        pollfd p{fd_, POLLIN, 0};
        // The time left is tested first because a negative timeout would make poll wait for ever.
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buffer[65536];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    std::string rest;
    rest.swap(pending_);
    return rest;
}

// Waits until at least this many bytes are pending and returns them all, which may be more than
// asked for, or fewer after a timeout or a closed connection. Nothing is removed, so a later Reply
// or Bytes sees the same data again.
std::string Host::Bytes(size_t size, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.size() < size && std::chrono::steady_clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at the deadline, which it may overrun by
        // up to one slice.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    return pending_;
}

BrisalRig::BrisalRig() : frontEnd_((scratch_ / "frontend").string()) {
    std::filesystem::create_directories(scratch_ / "frontend");
    for (const char* pin : {"gpio65", "gpio74", "gpio75"})
        std::filesystem::create_directories(scratch_ / "gpio" / pin);
    std::filesystem::create_directories(scratch_ / "thermal/thermal_zone0");
    std::filesystem::create_directories(scratch_ / "home");
    std::filesystem::create_directories(scratch_ / "tools");
    WriteFile(Path("thermal/thermal_zone0/temp"), "45000\n");
    WriteFile(Path("home/deviceUrn"), "urn:qdcvnq:device:detector:sim\n  \t\n");
    // Each stub only appends its own name and arguments to one log, so a call such as "ifdown
    // eth0" leaves that line and changes nothing on the machine.
    const std::string stub =
            "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + Path("tools.log") + "\n";
    WriteFile(Path("home/killgo"), stub, true);
    for (const char* tool : {"reboot", "ifup", "ifdown", "route"})
        WriteFile(Path(std::string("tools/") + tool), stub, true);
    WriteFile(Path("carrier"), "1\n");
    WriteFile(Path("interfaces"), "old\n");
    Describe(Detector{});
    char slave[64] = {};
    int s = -1;
    openpty(&master, &s, slave, nullptr, nullptr);
    gadget_ = slave;
    // Raw mode turns off echo, line editing and newline translation, so bytes pass through the
    // terminal pair unchanged.
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    close(s);  // the firmware opens it by name
}

BrisalRig::~BrisalRig() {
    // The supervisor has to be gone before the child is killed, or it could launch another one;
    // after the join no lock is needed.
    supervising_ = false;
    if (supervisor_.joinable()) supervisor_.join();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (master >= 0) close(master);
    // The link and the front end go only after the program that uses them has ended.
    link_.reset();
    frontEnd_.Stop();
}

void BrisalRig::Describe(const Detector& detector) {
    descriptionPort = FreePort();
    discoveryPort = FreePort(true);
    Describe(FreePort(), FreePort(), detector);
    // Set after the call, because the other overload clears it.
    portsPicked_ = true;
}

void BrisalRig::Describe(int data, int command, const Detector& detector) {
    // Ports given by the caller are not the rig's to change, so Start gives up after a refused
    // bind instead of choosing others.
    portsPicked_ = false;
    detector_ = detector;
    dataPort = data;
    commandPort = command;
    WriteFile(Path("home/description.xml"), Description(data, command, detector));
    // The front end gets the same geometry as the description file, so the two agree.
    frontEnd_.SetGeometry(detector.modules, detector.diodesPerModule, false);
}

// Has to come before Start, since the launch passes the gadget path on the command line. When the
// link cannot start, the program keeps the pseudo-terminal made by the constructor.
bool BrisalRig::UseGadgetLink() {
    std::filesystem::create_directories(scratch_ / "link");
    link_ = std::make_unique<PtyPair>();
    if (!link_->Start(Path("link"))) return false;
    gadget_ = link_->B();
    gadgetHost_ = link_->A();
    return true;
}

bool BrisalRig::Start(const std::string& listen) {
    // The front end is started once and serves all later starts of the program.
    if (!frontEndStarted_) {
        if (!frontEnd_.Start()) return false;
        frontEnd_.StartLines();
        frontEndStarted_ = true;
    }
    listen_ = listen;
    // A port found free may be taken by another process before the program binds it; with
    // ports of the rig's own, the program is ended and started again on new ones.
    for (int attempt = 1;; ++attempt) {
        // The log is appended to across launches; without this offset, port lines or a bind
        // failure of an earlier run would be taken for this one's.
        const size_t from = Console().size();  // this start's lines come after
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!Launch()) return false;
        }
        bool refused = false, listening = false;
        for (int waited = 0; waited < kWaitMs; waited += 20) {
            const std::string console = Console().substr(from);
            // Each server says it opened its port between the bind and the listen: a host
            // that connects on the line alone may be refused.
            const int commands = OpenedPort(console, "TCP_COMMANDS");
            const int data = OpenedPort(console, "TCP_DATA");
            listening = commands && data && Listening(listen, commands) && Listening(listen, data);
            if (listening) break;
            refused = console.find("bind failed") != std::string::npos;
            if (refused) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!refused && !listening) {
            std::fprintf(stderr, "BrisalRig: timed out waiting for the command and data "
                                 "servers to listen\n");
            return false;
        }
        if (!refused) break;
        // At most three launches are made, the first included.
        if (!portsPicked_ || attempt == 3) return false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            kill(pid_, SIGKILL);  // a listener it could not open may leave it running
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        // Picks new ports and rewrites the description file, both of which the next launch uses.
        Describe(detector_);
    }
    // Discovery starts just before the servers; its HTTP port answering says it is up.
    for (int waited = 0; waited < kWaitMs; waited += 50) {
        const int probe = Host::Connect(descriptionPort, listen.c_str());
        if (probe >= 0) {
            close(probe);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The exchange lets a single call create the thread; assigning to a thread that is
            // still joinable would end the process.
            if (restart_ && !supervising_.exchange(true))
                supervisor_ = std::thread([this] { Supervise(); });
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "BrisalRig: timed out waiting for the description port %d to answer\n",
                 descriptionPort);
    return false;
}

// The caller holds the lock. True means that the fork worked, not that the program runs: a failed
// exec shows only later, as exit status 127.
bool BrisalRig::Launch() {
    int in[2];
    if (pipe(in) != 0) return false;
    const char* program = std::getenv("TESSARO_BRISAL_PROGRAM");
    if (!program) program = BRISAL_PROGRAM_DEFAULT;
    // Everything the child needs is made before the fork: in a process with other threads
    // the child may not allocate (a lock held by another thread at the fork stays held).
    const std::vector<std::string> args = {
            program, "--stream", frontEnd_.StreamPath(), "--i2c", frontEnd_.I2CPattern(),
            "--gadget", gadget_, "--gpio", Path("gpio"), "--thermal", Path("thermal"),
            "--workdir", Path("home"), "--tools", Path("tools"), "--listen", listen_,
            "--adapter", "lo", "--carrier", Path("carrier"), "--interfaces", Path("interfaces"),
            "--discovery-port", std::to_string(discoveryPort), "--description-port",
            std::to_string(descriptionPort)};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the child has
    // called execv.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string console = Path("console.log");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        // Append mode keeps the output of earlier launches, and both output streams go to the same
        // file.
        const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        close(in[0]);
        close(in[1]);
        execv(argv[0], argv.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    close(in[0]);
    // The write end of the previous run is closed as it is replaced, so restarts do not pile up
    // descriptors.
    if (stdin_ >= 0) close(stdin_);
    stdin_ = in[1];
    return pid_ > 0;
}

void BrisalRig::Supervise() {
    while (supervising_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> hold(lock_);
        int status = 0;
        // WNOHANG returns at once while the child runs, so the lock is held only briefly. An exit
        // can be collected once: either here or in WaitExit, whichever polls first.
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) continue;
        pid_ = -1;
        // Only a normal exit with status 0 leads to a new launch; a signal, another status or a
        // failed launch ends the supervision.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !Launch()) return;
        ++restarts_;
    }
}

bool BrisalRig::WaitFor(const std::string& text, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        // The whole console text is searched, so text logged before the call is found at once.
        if (Console().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void BrisalRig::Type(const std::string& line) {
    const std::string l = line + "\n";
    // Keeps a relaunch from closing and replacing the pipe during the write.
    std::lock_guard<std::mutex> hold(lock_);
    if (write(stdin_, l.data(), l.size()) < 0) perror("console");
}

// Gives the exit status (0 to 255), the negated signal number (-9 after SIGKILL), or -1000 when
// the time runs out, which neither of the others can be. The time also runs out when no child is
// left to wait for.
int BrisalRig::WaitExit(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            int status = 0;
            if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1000;
}

bool BrisalRig::Running() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Signal 0 sends nothing and only tests that the process exists; a child that has ended still
    // counts until its exit is collected.
    return pid_ > 0 && kill(pid_, 0) == 0;
}

}  // namespace sim
