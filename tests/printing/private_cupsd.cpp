/*
 * Runs a private CUPS scheduler as a child process for printing tests. start makes a temporary
 * folder tree, binds a Unix socket and a loopback TCP port, and writes the scheduler's
 * configuration, its printer list and one PPD per queue. It then forks cupsd with the two sockets
 * as descriptors 3 and 4. collect pauses a queue over IPP, runs the caller's print callback, reads
 * the newest job's attributes, resumes the queue and reads its FIFO until the writer closes. stop
 * ends the child and deletes the folder; the destructor calls it. start sets m_dir, m_socket and
 * m_pid, which every later call reads.
 */
#include "tests/printing/private_cupsd.h"

#include <cups/cups.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tavimo::testing {

namespace {

namespace fs = std::filesystem;

// Returns false when the write or the chmod fails. Mode 0644 lets the scheduler's filters, running
// as another user, read the file.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return bool(out) && ::chmod(path.c_str(), 0644) == 0;
}

// Returns the first executable of two fixed paths; an empty result makes start report that cupsd
// is missing.
std::string cupsdPath() {
    for (const char* p : {"/usr/sbin/cupsd", "/usr/local/sbin/cupsd"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// The file a collecting queue prints into: the folder, then the queue name with ".out".
std::string fifoOf(const std::string& dir, const std::string& queue) {
    return dir + "/" + queue + ".out";
}

} // namespace

PrivateCupsd::~PrivateCupsd() {
    stop();
}

// Every failure returns a message instead of throwing; an empty string means the child was forked.
std::string PrivateCupsd::start(const std::vector<Queue>& queues) {
    const std::string cupsd = cupsdPath();
    if (cupsd.empty())
        return "cupsd is not installed";
    // mkdtemp replaces the trailing XXXXXX in place, so templ then holds the name of the folder it
    // created.
    std::string templ = ::testing::TempDir() + "cupsd-XXXXXX";
    if (!::mkdtemp(templ.data()))
        return "no private folder";
    m_dir = templ;
    // The scheduler started as root runs its filters as another user: they must reach in.
    ::chmod(m_dir.c_str(), 0755);
    // /tmp gets mode 01777, writable by every user with the sticky bit; the other folders get
    // 0755.
    for (const char* sub : {"/conf", "/conf/ppd", "/spool", "/cache", "/state", "/log", "/tmp"}) {
        fs::create_directories(m_dir + sub);
        ::chmod((m_dir + sub).c_str(), std::strcmp(sub, "/tmp") == 0 ? 01777 : 0755);
    }

    // The sockets, bound here so that clients can connect before the scheduler has started.
    m_socket = m_dir + "/cups.sock";
    int local = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // sun_path must hold the path and its closing NUL, so a path exactly as long as sun_path is
    // refused.
    if (m_socket.size() >= sizeof un.sun_path)
        return "socket path too long";
    std::memcpy(un.sun_path, m_socket.c_str(), m_socket.size() + 1);
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    // in{} leaves the port at 0, so bind takes any free loopback port; getsockname then writes the
    // real port back into in.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    // One condition checks socket creation, both binds, both listens and getsockname; errno names
    // the first call that failed.
    if (local < 0 || tcp < 0 || ::bind(local, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 ||
        ::listen(local, 64) != 0 || ::bind(tcp, reinterpret_cast<sockaddr*>(&in), len) != 0 ||
        ::listen(tcp, 64) != 0 || ::getsockname(tcp, reinterpret_cast<sockaddr*>(&in), &len) != 0)
        return std::string("cannot bind the sockets: ") + std::strerror(errno);
    ::chmod(m_socket.c_str(), 0777);
    m_port = ntohs(in.sin_port);

    const std::string conf = m_dir + "/conf";
    std::ostringstream cupsdConf, filesConf, printers;
    // The Listen lines name the same Unix path and port that are handed over as descriptors.
    // Browsing, the web interface and authentication are off, and every location is allowed.
    cupsdConf << "Listen " << m_socket << "\nListen 127.0.0.1:" << m_port << "\n"
              << "LogLevel info\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\n"
                 "DefaultAuthType None\nErrorPolicy abort-job\nIdleExitTimeout 3600\n"
                 "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                 "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
    filesConf << "ServerRoot " << conf << "\nRequestRoot " << m_dir << "/spool\nTempDir " << m_dir
              << "/tmp\nCacheDir " << m_dir << "/cache\nStateDir " << m_dir << "/state\nAccessLog "
              << m_dir << "/log/access_log\nErrorLog " << m_dir << "/log/error_log\nPageLog "
              << m_dir << "/log/page_log\nPrintcap " << m_dir
              << "/printcap\nFileDevice Yes\nSystemGroup root\n";
    bool first = true;
    for (const auto& q : queues) {
        // A queue that does not collect prints to /dev/null.
        std::string device = "/dev/null";
        if (q.collect) {
            device = fifoOf(m_dir, q.name);
            // The chmod after mkfifo sets 0666 even where the umask removed bits from the mode
            // given to mkfifo.
            if (::mkfifo(device.c_str(), 0666) != 0)
                return "cannot make the queue's FIFO";
            ::chmod(device.c_str(), 0666);
        }
        // Only the first queue is written as DefaultPrinter, which makes it the default.
        printers << (first ? "<DefaultPrinter " : "<Printer ") << q.name << ">\nInfo " << q.name
                 << "\nDeviceURI file://" << device << "\nState Idle\nAccepting Yes\nShared No\n"
                 << (first ? "</DefaultPrinter>\n" : "</Printer>\n");
        first = false;
        // The PPD is named after the queue in conf/ppd.
        if (!writeFile(conf + "/ppd/" + q.name + ".ppd", q.ppd))
            return "cannot write the PPD";
    }
    if (!writeFile(conf + "/cupsd.conf", cupsdConf.str()) ||
        !writeFile(conf + "/cups-files.conf", filesConf.str()) ||
        !writeFile(conf + "/printers.conf", printers.str()))
        return "cannot write the configuration";

    // The sockets go to the scheduler as descriptors 3 and 4, the on-demand protocol.
    std::vector<std::string> env;
    // Inherited LISTEN_ and NOTIFY_SOCKET variables are dropped so that only the two set below
    // describe the handed-over sockets.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LISTEN_", 7) != 0 && std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
            env.emplace_back(*e);
    // LISTEN_FDS=2 says the descriptors start at 3 and number two: the Unix socket, then the TCP
    // one.
    env.emplace_back("LISTEN_FDS=2");
    // The pid is known only after the fork, so 20 blanks are reserved here and the child writes
    // its digits into this buffer in place.
    env.emplace_back("LISTEN_PID=" + std::string(20, ' '));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // env is not changed after this, so its buffers do not move and pidSlot and the pointers in
    // envp stay valid in the child.
    char* pidSlot = env.back().data() + std::strlen("LISTEN_PID=");
    const std::string confFile = conf + "/cupsd.conf", filesFile = conf + "/cups-files.conf";
    // Copies at 10 or above keep the sockets apart from descriptors 3 and 4, which the child's
    // dup2 overwrites. Their close-on-exec flag closes them at exec, while the dup2 copies on 3
    // and 4 stay open.
    const int highLocal = ::fcntl(local, F_DUPFD_CLOEXEC, 10);
    const int highTcp = ::fcntl(tcp, F_DUPFD_CLOEXEC, 10);
    ::close(local);
    ::close(tcp);
    // The parent's pid is kept before the fork so that the child can tell whether the parent has
    // already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // It ends with the test, even one that aborts, and holds none of the test's output
        // pipes (a runner waits for those to close).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent exited before prctl took effect, the death signal would never arrive, so
        // the child exits at once.
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(highLocal, 3);
        ::dup2(highTcp, 4);
        // The digits come out lowest first and are written in reverse. For example, pid 4321 gives
        // digits 1,2,3,4, which are written as "4321" followed by a NUL.
        long v = ::getpid();
        char digits[20];
        int n = 0;
        do
            digits[n++] = char('0' + v % 10);
        while ((v /= 10) > 0);
        for (int i = 0; i < n; ++i)
            pidSlot[i] = digits[n - 1 - i];
        pidSlot[n] = 0;
        // -l starts cupsd in the foreground on the inherited sockets; -c and -s name the two
        // configuration files.
        const char* argv[] = {"cupsd",           "-l",   "-c", confFile.c_str(), "-s",
                              filesFile.c_str(), nullptr};
        ::execve(cupsd.c_str(), const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    // Only the scheduler holds the sockets now: if it dies, clients are refused at once.
    ::close(highLocal);
    ::close(highTcp);
    // The high copies are closed above whether or not the fork succeeded.
    if (pid < 0)
        return "cannot fork";
    m_pid = pid;
    return {};
}

// pause and resume only signal a child that start forked; before start or after stop, m_pid is 0.
void PrivateCupsd::pause() {
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void PrivateCupsd::resume() {
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

// Walks the spool and tmp folders and returns the largest regular file's size, or 0 when there is
// none. A folder that cannot be walked is skipped, and a size that cannot be read counts as 0.
uintmax_t PrivateCupsd::largestSpoolFile() const {
    uintmax_t largest = 0;
    std::error_code ec;
    for (const char* sub : {"/spool", "/tmp"})
        for (fs::recursive_directory_iterator it(m_dir + sub, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code e;
            if (it->is_regular_file(e))
                largest =
                    std::max(largest, it->file_size(e) == uintmax_t(-1) ? 0 : it->file_size(e));
        }
    return largest;
}

// Safe to call twice: it clears m_pid and m_dir, so a later call, such as the one in the
// destructor, does nothing.
void PrivateCupsd::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGCONT); // a paused scheduler would not see the SIGTERM
        ::kill(m_pid, SIGTERM);
        // Waits for it to end, at most ten seconds, then kills it.
        const int pidfd = int(::syscall(SYS_pidfd_open, m_pid, 0));
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || ::poll(&p, 1, 10000) != 1)
            ::kill(m_pid, SIGKILL);
        if (pidfd >= 0)
            ::close(pidfd);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        // Errors from removing the folder are ignored, so stop never fails.
        fs::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

// Returns at most the last 3000 characters of the error log, or an empty string when the log
// cannot be read.
std::string PrivateCupsd::logTail() const {
    std::ifstream in(m_dir + "/log/error_log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

std::optional<PrivateCupsd::Job> PrivateCupsd::collect(const std::string& queue,
                                                       const std::function<void()>& print,
                                                       std::chrono::seconds limit) {
    // Open before the job exists: the scheduler's open of the FIFO waits for a reader.
    const int fd = ::open(fifoOf(m_dir, queue).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // A finished job keeps only some of its attributes: they are read while it waits.
    Job job;
    // Pausing first keeps the job pending while newestJob reads it; if the pause fails, nothing is
    // collected.
    const bool paused = queueRequest(IPP_OP_PAUSE_PRINTER, queue);
    print();
    if (paused)
        job.attributes = newestJob(queue);
    // If the pause or the resume fails, the job is not collected and the result is empty.
    if (!paused || !queueRequest(IPP_OP_RESUME_PRINTER, queue)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string& bytes = job.output;
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // When the deadline passes, done stays false and the result is empty.
        if (left.count() <= 0)
            break;
        // Until a writer has come and gone, a FIFO reports no hang-up: poll waits for data.
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read of 0 means the writer has closed, so the output is complete. A read error other
        // than EAGAIN or EINTR also ends the loop, and the job is returned with what was read so
        // far.
        if (n > 0)
            bytes.append(buf, size_t(n));
        else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            done = true;
    }
    ::close(fd);
    if (!done)
        return std::nullopt;
    return job;
}

namespace {

// Connects to the Unix socket path: blocking, with a 5000 ms limit on the connect. Later
// operations time out after 10 seconds, with no callback.
http_t* connectTo(const std::string& socket) {
    http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 5000, nullptr);
    if (http)
        httpSetTimeout(http, 10.0, nullptr, nullptr);
    return http;
}

std::string queueUri(const std::string& queue) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue.c_str());
    return uri;
}

} // namespace

// Sends op for the queue to /admin/ and discards the reply. Any status up to
// IPP_STATUS_OK_CONFLICTING, the successful range, counts as success.
bool PrivateCupsd::queueRequest(ipp_op_t op, const std::string& queue) const {
    http_t* http = connectTo(m_socket);
    if (!http)
        return false;
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queueUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    const bool ok = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    httpClose(http);
    return ok;
}

std::map<std::string, std::string> PrivateCupsd::newestJob(const std::string& queue) const {
    std::map<std::string, std::string> out;
    http_t* http = connectTo(m_socket);
    if (!http)
        return out;
    const std::string uri = queueUri(queue);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    // which-jobs "all" includes finished jobs, as well as pending ones such as the one held by a
    // paused queue.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    ipp_t* response = cupsDoRequest(http, request, "/");
    // The jobs come in groups; the newest has the highest id.
    int newest = 0;
    std::map<std::string, std::string> job;
    auto flush = [&] {
        const auto id = job.find("job-id");
        if (id != job.end() && std::atoi(id->second.c_str()) > newest) {
            newest = std::atoi(id->second.c_str());
            out = job;
        }
        job.clear();
    };
    for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a;
         a = ippNextAttribute(response)) {
        if (!ippGetName(a)) {
            flush();
            continue;
        }
        // Only job attributes are kept; the response's operation attributes are skipped.
        if (ippGetGroupTag(a) != IPP_TAG_JOB)
            continue;
        char text[2048];
        // Each value is turned into text of at most 2048 bytes, the size of the buffer.
        ippAttributeString(a, text, sizeof text);
        job[ippGetName(a)] = text;
    }
    flush();
    ippDelete(response);
    httpClose(http);
    return out;
}

} // namespace tavimo::testing
