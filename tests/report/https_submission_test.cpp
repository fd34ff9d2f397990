// Whole submissions against real HTTPS servers on loopback. Each submission runs in the
// driver program, since a failed one ends its process; stand-in xdg-open and zenity
// programs first on its PATH record what the user would have seen.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/document.h"
#include "report/result_document.h"
#include "report/submission.h"
#include "tests/report/sample_inventory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes through a temporary stream that closes at the end of the statement, so the file is
// complete before the chmod and spawn that follow.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The braces group the whole command, so the redirection silences every part of an && chain and
// not just the last one. A nonzero exit status is recorded as a fatal failure that names the
// command.
void sh(const std::string& command) {
    ASSERT_EQ(std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()), 0) << command;
}

// A loopback listening socket with a port chosen by the system.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
        }
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { close(); }
    // Resets fd_ to -1 after closing, so a later explicit close or the destructor does not close
    // the same descriptor twice.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A plain HTTP forward proxy stand-in: records the head of the first request and refuses it.
class RefusingProxy {
public:
    // The thread starts from the initializer list. Because thread_ is declared last, listener_,
    // stop_ and mutex_ are already constructed when serve() begins.
    RefusingProxy() : thread_([this] { serve(); }) {}
    // Setting stop_ ends serve()'s 100 ms poll loop if no client ever came. If one did, join waits
    // until that exchange is over.
    ~RefusingProxy() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    // Returns a copy under the lock because serve() writes head_ from its own thread. The value
    // stays empty until a request head has been read.
    std::string head() {
        std::lock_guard lock(mutex_);
        return head_;
    }

private:
    void serve() {
        // Polls in 100 ms slices instead of blocking in accept, so the destructor's stop_ flag is
        // noticed.
        pollfd p{listener_.fd(), POLLIN, 0};
        while (!stop_ && poll(&p, 1, 100) == 0) {}
        if (stop_) return;
        const int client = accept(listener_.fd(), nullptr, nullptr);
        if (client < 0) return;
        std::string head;
        char buffer[1024];
        pollfd c{client, POLLIN, 0};
        // Reads until the blank line that ends the request head, until the peer closes, or until 5
        // s pass without data. Any bytes after the head that arrived in the same recv are kept in
        // head as well.
        while (head.find("\r\n\r\n") == std::string::npos && poll(&c, 1, 5000) > 0) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            head_ = head;
        }
        // The 403 with Connection: close refuses the CONNECT tunnel, so the client never reaches
        // the real server. The proxy test checks this by the server recording no request.
        const std::string reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    Listener listener_;
    // Atomic because the destructor writes it on the test thread while serve() reads it on the
    // proxy thread.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string head_;
    // Must stay the last member, since the thread it starts uses every member declared above it.
    std::thread thread_;
};

// One recorded request, copied out of cpp-httplib's Request so it outlives the handler call.
struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

// cpp-httplib server (TLS or plain) in a thread of the test, recording every request.
class TestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // TLS with the given certificate and key.
    TestServer(const fs::path& cert, const fs::path& key, Handler handler)
        : TestServer(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), std::move(handler)) {}
    // Plain HTTP.
    explicit TestServer(Handler handler)
        : TestServer(std::make_unique<httplib::Server>(), std::move(handler)) {}

    // released_ is set under the lock before notifying, so a handler parked in waitUntilReleased
    // wakes before stop() and the join. Otherwise they could wait up to that handler's 60 s limit.
    ~TestServer() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return port_; }

    // Returns a copy under the lock because handlers append to requests_ from the server's worker
    // threads.
    std::vector<SeenRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // For handlers that must hold the reply back until the test ends.
    void waitUntilReleased() {
        std::unique_lock lock(mutex_);
        released_cv_.wait_for(lock, 60s, [this] { return released_; });
    }

private:
    // Both public constructors delegate here, so TLS and plain servers share the recording and
    // start-up steps.
    TestServer(std::unique_ptr<httplib::Server> server, Handler handler)
        : server_(std::move(server)), handler_(std::move(handler)) {
        EXPECT_TRUE(server_->is_valid());
        // Records the request before calling the test's handler, so a request is counted even when
        // the handler stalls and never answers.
        const auto record = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.method, req.path, req.headers, req.body});
            }
            handler_(req, res);
        };
        // The ".*" pattern sends every POST and GET path to the recorder, so a request to an
        // unexpected path is still seen.
        server_->Post(".*", record);
        server_->Get(".*", record);
        // Binds to a loopback port chosen by the system before the listening thread starts, so
        // port() is known at once. A negative result on failure is caught by the check below.
        port_ = static_cast<std::uint16_t>(server_->bind_to_any_port("127.0.0.1"));
        EXPECT_GT(port_, 0);
        // Serving runs on its own thread. The destructor stops the server and joins that thread.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }

    std::unique_ptr<httplib::Server> server_;
    Handler handler_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    // Guarded by mutex_ and set only by the destructor.
    bool released_ = false;
    std::vector<SeenRequest> requests_;
};

// Captures status and body by value because the handler runs on a server thread after this
// function has returned.
TestServer::Handler reply(int status, std::string body) {
    return [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "text/plain");
    };
}

// Everything a test can observe about one driver run.
struct Outcome {
    int exitCode = -1;                  // -1: did not exit normally
    bool killed = false;                // still running after the watchdog's limit
    std::optional<std::string> opened;  // the address handed to xdg-open
    std::optional<std::string> dialog;  // the text of the zenity error dialog
    std::string log;                    // the child's stdout and stderr
};

}  // namespace

class HttpsSubmission : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp fills in the XXXXXX in place, so the array must be writable, and dir_ takes the
        // resulting name.
        char pattern[] = "/tmp/tallyforge-submission-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string d = dir_.string();
        // Uses prime256v1 EC keys without passphrases (-nodes), so the servers can load the keys
        // without a prompt.
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        sh("cd " + d + " && openssl req -x509 " + ec +
           " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tallyforge Test CA'");
        // Both leaf certificates are signed by the test CA. "localhost" matches the host the
        // client connects to, while "other.invalid" is trusted but carries the wrong name. The
        // subjectAltName in each .ext file is the name that hostname checks compare.
        for (const std::string name : {"localhost", "other.invalid"}) {
            sh("cd " + d + " && openssl req -new " + ec + " -keyout '" + name + ".key' -out '" + name +
               ".csr' -subj '/CN=" + name + "'" + " && printf 'subjectAltName=DNS:" + name +
               "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > '" + name + ".ext'" +
               " && openssl x509 -req -in '" + name + ".csr' -CA ca.pem -CAkey ca.key -CAcreateserial" +
               " -days 2 -extfile '" + name + ".ext' -out '" + name + ".pem'");
        }
        // The right name, but signed by nobody the client trusts.
        sh("cd " + d + " && openssl req -x509 " + ec + " -keyout self.key -out self.pem -days 2" +
           " -subj '/CN=localhost' -addext subjectAltName=DNS:localhost");

        fs::create_directory(dir_ / "bin");
        writeFile(dir_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + d + "/opened'\n");
        writeFile(dir_ / "bin" / "zenity",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + d + "/zenity'\n");
        for (const char* name : {"xdg-open", "zenity"}) {
            fs::permissions(dir_ / "bin" / name, fs::perms::owner_all, fs::perm_options::add);
        }
    }

    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // The names match the files made in SetUpTestSuite: "localhost", "other.invalid" and "self".
    static fs::path cert(const std::string& name) { return dir_ / (name + ".pem"); }
    static fs::path key(const std::string& name) { return dir_ / (name + ".key"); }

    // Runs one submission in the driver program and reports what became of it.
    static Outcome submit(std::uint16_t port, int connectTimeout = 60, int stallTimeout = 30,
                          const std::vector<std::string>& extraEnv = {}) {
        // Removes the previous run's records, so a file that is missing afterwards means this run
        // never called that program.
        fs::remove(dir_ / "opened");
        fs::remove(dir_ / "zenity");
        const std::string log = (dir_ / "child.log").string();

        // The driver receives the port, the CA file to trust and the two timeouts as arguments.
        std::vector<std::string> args = {SUBMIT_DRIVER, std::to_string(port), (dir_ / "ca.pem").string(),
                                         std::to_string(connectTimeout), std::to_string(stallTimeout)};
        // A clean environment: no proxy settings unless the test gives some, and a
        // display so that the error is also shown as a dialog.
        const char* path = std::getenv("PATH");
        std::vector<std::string> env = {"PATH=" + (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                                        "DISPLAY=:77", "HOME=" + dir_.string()};
        // Extra variables, such as a proxy setting, are appended after the defaults.
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> argv, envp;
        // argv and envp point into the strings held by args and env, which therefore must live
        // until after the posix_spawn call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is opened on the log and 2 is duplicated from it, so stdout and stderr
        // share one file in order of writing. O_TRUNC clears the previous run's output.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        // posix_spawn does no PATH search, so argv[0] must already be a path to the driver.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return outcome;
        }

        // A watchdog, so a hanging submission fails the test instead of stalling it.
        const auto deadline = std::chrono::steady_clock::now() + 25s;
        // Polls every 20 ms. After 25 s the child is killed with SIGKILL and reaped, and the
        // outcome is marked as killed.
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                outcome.killed = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Only a normal exit sets exitCode; a killed or signalled child keeps the default of -1.
        if (!outcome.killed && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
        outcome.log = readFile(log);
        if (fs::exists(dir_ / "opened")) outcome.opened = readFile(dir_ / "opened");
        if (fs::exists(dir_ / "zenity")) {
            std::vector<std::string> dialogArgs;
            std::istringstream in(readFile(dir_ / "zenity"));
            for (std::string arg; std::getline(in, arg, '\0');) dialogArgs.push_back(arg);
            // Converting to a set makes the count either 0 or 1, so this checks that --title=Error
            // is among the dialog's arguments.
            EXPECT_EQ(std::set<std::string>(dialogArgs.begin(), dialogArgs.end()).count("--title=Error"), 1u);
            for (const std::string& arg : dialogArgs) {
                // If several --text= arguments appear, the last one wins. substr(7) drops the
                // "--text=" prefix.
                if (arg.rfind("--text=", 0) == 0) outcome.dialog = arg.substr(7);
            }
        }
        return outcome;
    }

    // Success means exit status 0, xdg-open given exactly this address, and no dialog. The
    // streamed *outcome.dialog is evaluated only when the check fails, that is, only when a dialog
    // exists.
    static void expectOpened(const Outcome& outcome, const std::string& address) {
        EXPECT_EQ(outcome.exitCode, 0) << outcome.log;
        EXPECT_EQ(outcome.opened, address);
        EXPECT_FALSE(outcome.dialog) << *outcome.dialog;
    }

    // Failure means a normal exit with status 1, the same text both in the dialog and in the log
    // after "Error: ", and nothing opened.
    static void expectError(const Outcome& outcome, const std::string& text) {
        EXPECT_FALSE(outcome.killed) << "the submission did not give up in time";
        EXPECT_EQ(outcome.exitCode, 1) << outcome.log;
        EXPECT_EQ(outcome.dialog, text) << outcome.log;
        EXPECT_NE(outcome.log.find("Error: " + text), std::string::npos) << outcome.log;
        EXPECT_FALSE(outcome.opened) << *outcome.opened;
    }

    // Shared by the static helpers and by HttpsClientReply, which reads ca.pem through it.
    static inline fs::path dir_;
};

// Checks the single POST byte for byte: the method, the path, a body equal to a document freshly
// built from the same sample, and the exact set of headers.
TEST_F(HttpsSubmission, SendsExactlyTheSpecifiedRequest) {
    TestServer server(cert("localhost"), key("localhost"), reply(201, "abc123XYZ789"));
    const Outcome outcome = submit(server.port());
    expectOpened(outcome, "https://localhost:" + std::to_string(server.port()) + "/benchmarks/abc123XYZ789");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const SeenRequest& req = requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/benchmarks");
    const std::string body = buildResultDocument(withRunConditions(sampleInventory())).dump();
    EXPECT_EQ(req.body, body);
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.headers) {
        // cpp-httplib adds the socket addresses as headers of its own.
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
            headers[name] = value;
        }
    }
    // Because whole maps are compared, an extra header or a missing one fails the test.
    EXPECT_EQ(headers, (std::map<std::string, std::string>{
                           {"Content-Length", std::to_string(body.size())},
                           {"Content-Type", "application/json; charset=utf-8"},
                           {"Host", "localhost:" + std::to_string(server.port())},
                           {"User-Agent", "Tallyforge_Benchmark/1.0"},
                       }));

    // What arrived is what the result service accepts: strict shape and a matching digest.
    std::string why;
    // Parses the body the way the result service would, then checks that its uuid equals the
    // digest recomputed from the inventory it carries.
    const auto parsed = parseResultDocument(nlohmann::json::parse(req.body), &why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_EQ(computeResultDigest(parsed->inventory), parsed->uuid);
    EXPECT_EQ(parsed->inventory.gl_gpu.renderer, "llvmpipe \xEF\xBF\xBD(LLVM 15)");
    // The run's conditions went with it: a version 4 document.
    EXPECT_EQ(nlohmann::json::parse(req.body).at("version"), 4u);
    ASSERT_TRUE(parsed->inventory.conditions);
    EXPECT_EQ(parsed->inventory.conditions->cpu_integer.size(), 11u);
    EXPECT_EQ(parsed->inventory.conditions->cpu_integer[10], sampleInventory().score.conditions.cpu_integer[1]);
    EXPECT_EQ(parsed->inventory.conditions->power.plan, "Energiesparmodus \xEF\xBF\xBD");
    EXPECT_EQ(parsed->inventory.conditions->scenes[2], sampleInventory().score.conditions.scenes[0]);
}

// Each case starts a fresh server that answers with one status and body. Every case must produce
// exactly one request, so the driver makes no retries.
TEST_F(HttpsSubmission, ActsOnTheReply) {
    const std::string generic = kSubmitFailedText;
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool success;
        std::string text;  // the address after "/benchmarks/", or the error text
    };
    // Only a 201 whose body is a bare identifier succeeds. A trailing newline, the short "abc123"
    // and "@evil.example" all get the not-an-identifier text. A body one byte past kMaxReplyBytes
    // gets the generic text whatever the status. A short body of any other status, even "stored"
    // with a 200, is shown as given.
    const std::vector<Case> cases = {
        {"201 opens the page", 201, "abc123XYZ789", true, "abc123XYZ789"},
        {"201 with a trailing line break", 201, "abc123XYZ789\n", false, kNotAnIdentifierText},
        {"201 with a short identifier", 201, "abc123", false, kNotAnIdentifierText},
        {"201 with another address", 201, "@evil.example", false, kNotAnIdentifierText},
        {"201 past the limit", 201, std::string(kMaxReplyBytes + 1, 'a'), false, generic},
        {"a refusal past the limit", 400, std::string(kMaxReplyBytes + 1, 'a'), false, generic},
        {"a redirect without a body", 307, "", false, generic},
        {"200 is not success", 200, "stored", false, "stored"},
        {"the service's refusal is shown", 400, "The document is not valid.", false, "The document is not valid."},
        {"500 without a body", 500, "", false, generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so each server is destroyed before the next case starts.
        TestServer server(cert("localhost"), key("localhost"), reply(c.status, c.body));
        const Outcome outcome = submit(server.port());
        if (c.success) {
            expectOpened(outcome, "https://localhost:" + std::to_string(server.port()) + "/benchmarks/" + c.text);
        } else {
            expectError(outcome, c.text);
        }
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// The whole submission: the browser gets the owner's one-time address with a well-formed
// key, and the plain page with anything else.
TEST_F(HttpsSubmission, OpensTheOwnersAddressOnlyWithAWellFormedKey) {
    // The key is 43 characters drawn from digits, letters, '-' and '_'.
    const std::string ownerKey = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd-_x";
    // Only the intact key adds "/own?key=". A shortened key with "&x" appended, a key behind a
    // "../" path, a key one byte past kMaxKeptHeaderBytes, and no header at all each open the
    // plain page.
    const struct {
        const char* what;
        std::optional<std::string> header;
        std::string opened;  // after "/benchmarks/"
    } cases[] = {
        {"a key", ownerKey, "abc123XYZ789/own?key=" + ownerKey},
        {"no key", std::nullopt, "abc123XYZ789"},
        {"a key with a query of its own", ownerKey.substr(2) + "&x", "abc123XYZ789"},
        {"a key with a path", "../../evil.example/" + ownerKey.substr(19), "abc123XYZ789"},
        {"a key past its limit", std::string(kMaxKeptHeaderBytes + 1, 'k'), "abc123XYZ789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler reads c by reference. The server and its threads end with this iteration,
        // before c goes out of scope.
        TestServer server(cert("localhost"), key("localhost"), [&](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            if (c.header) res.set_header("Tallyforge-Owner-Key", *c.header);
            res.set_content("abc123XYZ789", "text/plain");
        });
        expectOpened(submit(server.port()), "https://localhost:" + std::to_string(server.port()) + "/benchmarks/" + c.opened);
    }
}

// Covers three ways of getting no reply: nothing listening, a TCP peer that never speaks TLS, and
// a TLS server that reads the request but never answers.
TEST_F(HttpsSubmission, FailsWithTheGenericTextWithoutAReply) {
    const std::string generic = kSubmitFailedText;
    {
        SCOPED_TRACE("connection refused");
        std::uint16_t port;
        {
            // The socket closes at the end of this block, leaving a port that was just free, so
            // connecting to it is refused.
            Listener closed;
            port = closed.port();
        }
        expectError(submit(port), generic);
    }
    {
        SCOPED_TRACE("connection accepted, handshake never answered");
        Listener silent;  // the kernel completes the connection; nobody ever reads
        // Timeouts of 2 make the driver give up well within the 25 s watchdog.
        expectError(submit(silent.port(), 2, 2), generic);
    }
    {
        SCOPED_TRACE("request read, reply never sent");
        // Declared before it is constructed so the handler can refer to it. The handler parks in
        // waitUntilReleased, so no reply is sent until this TestServer is destroyed at the end of
        // the block.
        std::unique_ptr<TestServer> server;
        server = std::make_unique<TestServer>(cert("localhost"), key("localhost"),
                                              [&server](const httplib::Request&, httplib::Response& res) {
                                                  server->waitUntilReleased();
                                                  res.status = 201;
                                              });
        expectError(submit(server->port(), 2, 2), generic);
        // The request did arrive, so the failure comes from the missing reply and not from the
        // connection.
        EXPECT_EQ(server->requests().size(), 1u);
    }
}

// "self" has the right name but an unknown signer, and "other.invalid" has a trusted signer but
// the wrong name. Both must fail before any HTTP request is sent, so the server records nothing.
TEST_F(HttpsSubmission, RefusesServersItCannotVerify) {
    for (const std::string name : {"self", "other.invalid"}) {
        SCOPED_TRACE(name);
        TestServer server(cert(name), key(name), reply(201, "abc123XYZ789"));
        expectError(submit(server.port()), kSubmitFailedText);
        EXPECT_TRUE(server.requests().empty());
    }
}

// A redirect is answered like any other status: the document, machine identifier and
// all, goes nowhere else.
TEST_F(HttpsSubmission, FollowsNoRedirect) {
    // target (HTTPS) and plain (HTTP) are the places a followed redirect could reach. They outlive
    // all cases, so the final checks cover every status and location.
    TestServer target(cert("localhost"), key("localhost"), reply(201, "abc123XYZ789"));
    TestServer plain(reply(201, "abc123XYZ789"));
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const std::string& location :
             {"https://localhost:" + std::to_string(target.port()) + "/api/benchmarks",
              "http://localhost:" + std::to_string(plain.port()) + "/api/benchmarks"}) {
            SCOPED_TRACE(std::to_string(status) + " to " + location);
            TestServer server(cert("localhost"), key("localhost"), [&](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_header("Location", location);
            });
            // These redirect replies carry no body, so the generic text is expected.
            expectError(submit(server.port()), kSubmitFailedText);
            EXPECT_EQ(server.requests().size(), 1u);
        }
    }
    EXPECT_TRUE(target.requests().empty());
    EXPECT_TRUE(plain.requests().empty());
}

// The client on its own, in this process, so the status it got can be seen.
class HttpsClientReply : public HttpsSubmission {
protected:
    // Builds a client that trusts only the test CA and talks to localhost at the given port, using
    // the program's user agent.
    static HttpsClient client(std::uint16_t port) {
        HttpsClient c;
        c.userAgent = kUserAgent;
        c.host = "localhost";
        c.port = port;
        c.caPem = readFile(dir_ / "ca.pem");
        return c;
    }
};

TEST_F(HttpsClientReply, ARedirectIsJustItsStatus) {
    TestServer target(cert("localhost"), key("localhost"), reply(201, "abc123XYZ789"));
    TestServer server(cert("localhost"), key("localhost"), [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "https://localhost:" + std::to_string(target.port()) + "/api/benchmarks");
        res.set_content("Moved.", "text/plain");
    });
    // post returns the 307 itself rather than following it, so statusCode and body are those of
    // the redirect.
    const auto response = client(server.port()).post(kSubmitPath, "{}", kSubmitHeader);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 307u);
    EXPECT_EQ(response->body, "Moved.");
    EXPECT_FALSE(response->tooLarge);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(target.requests().empty());

    // The target does answer when asked directly, so its silence above means something.
    const auto direct = client(target.port()).post(kSubmitPath, "{}", kSubmitHeader);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->statusCode, 201u);
    // The count is 1 because this direct request is the only one the target has seen.
    EXPECT_EQ(target.requests().size(), 1u);
}

// The one header the client keeps, whatever its case, blanks around it removed, and only
// up to its limit.
TEST_F(HttpsClientReply, KeepsTheNamedHeaderUpToItsLimit) {
    struct Case {
        const char* what;
        std::string name;  // as the server writes it; empty: no such header
        std::string value;
        std::optional<std::string> kept;
    };
    const std::string ownerKey = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd-_x";
    // Matching ignores the header name's case, surrounding blanks and tabs are trimmed, and
    // exactly kMaxKeptHeaderBytes is kept. One byte more drops the value entirely instead of
    // cutting it, and a different name is not kept.
    const std::vector<Case> cases = {
        {"the header", "Tallyforge-Owner-Key", ownerKey, ownerKey},
        {"in lower case", "tallyforge-owner-key", ownerKey, ownerKey},
        {"blanks around it", "Tallyforge-Owner-Key", "  " + ownerKey + "\t", ownerKey},
        {"at the limit", "Tallyforge-Owner-Key", std::string(kMaxKeptHeaderBytes, 'k'), std::string(kMaxKeptHeaderBytes, 'k')},
        {"past the limit", "Tallyforge-Owner-Key", std::string(kMaxKeptHeaderBytes + 1, 'k'), std::nullopt},
        {"another header", "Tallyforge-Owner", ownerKey, std::nullopt},
        {"none", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer server(cert("localhost"), key("localhost"), [&](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            if (!c.name.empty()) res.set_header(c.name, c.value);
            res.set_content("abc123XYZ789", "text/plain");
        });
        HttpsClient kept = client(server.port());
        // keptHeader names the response header whose value the client returns in the response.
        kept.keptHeader = "Tallyforge-Owner-Key";
        const auto response = kept.post(kSubmitPath, "{}", kSubmitHeader);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "abc123XYZ789");
        EXPECT_EQ(response->keptHeader, c.kept);
    }
}

TEST_F(HttpsClientReply, ReadsNoMoreThanTheLimit) {
    struct Case {
        std::size_t size;
        bool chunked;  // no Content-Length: the reply's size shows only while reading
    };
    // Tests sizes at the limit and one past it, each with and without Content-Length, plus 8 MiB,
    // far past the limit.
    for (const Case c : {Case{kMaxReplyBytes, false}, Case{kMaxReplyBytes, true}, Case{kMaxReplyBytes + 1, false},
                         Case{kMaxReplyBytes + 1, true}, Case{8 * 1024 * 1024, false}}) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
        std::string body(c.size, '\0');
        // Fills the body with a repeating a to z pattern, so a truncated or shifted body differs
        // from the expected prefix.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        TestServer server(cert("localhost"), key("localhost"), [&](const httplib::Request&, httplib::Response& res) {
            res.status = 400;
            if (!c.chunked) {
                res.set_content(body, "text/plain");
                return;
            }
            res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
                // Sends the body in pieces of at most 4096 bytes. For example, a 10000-byte body
                // goes out as 4096, 4096, then 1808 bytes, with sink.done() after the last piece.
                const std::size_t n = std::min<std::size_t>(4096, body.size() - offset);
                sink.write(body.data() + offset, n);
                if (offset + n == body.size()) sink.done();
                return true;
            });
        });
        const auto response = client(server.port()).post(kSubmitPath, "{}", kSubmitHeader);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode, 400u);
        // A reply past the limit is cut to kMaxReplyBytes with tooLarge set, and interpretResponse
        // then replaces the 400's body with the generic text.
        const bool tooLarge = c.size > kMaxReplyBytes;
        EXPECT_EQ(response->tooLarge, tooLarge);
        EXPECT_EQ(response->body, body.substr(0, kMaxReplyBytes));
        EXPECT_EQ(interpretResponse(response, "localhost", server.port()).text,
                  tooLarge ? std::string(kSubmitFailedText) : body);
    }
}

// With https_proxy set, the driver must tunnel through the proxy. The proxy refuses with 403, so
// the submission fails and the real server sees nothing.
TEST_F(HttpsSubmission, GoesThroughTheProxyOfTheEnvironment) {
    TestServer server(cert("localhost"), key("localhost"), reply(201, "abc123XYZ789"));
    RefusingProxy proxy;
    const Outcome outcome =
        submit(server.port(), 60, 30, {"https_proxy=http://127.0.0.1:" + std::to_string(proxy.port())});
    expectError(outcome, kSubmitFailedText);
    // rfind with position 0 checks that the head starts with a CONNECT to localhost at the
    // server's port, so the proxy was asked for the host name and port of the real server.
    EXPECT_EQ(proxy.head().rfind("CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1\r\n", 0), 0u)
        << proxy.head();
    EXPECT_TRUE(server.requests().empty());
}
