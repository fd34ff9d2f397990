// The bounds every request is held to, on the real service over plain HTTP and over its
// built-in HTTPS: a body no route reads is refused before it is read, a head sent a byte
// at a time is cut off at its deadline, a head too large is refused, and ordinary
// requests still work.

#include <gtest/gtest.h>

#include <signal.h>

#include "tests/server/service_testkit.h"

namespace {

class RequestBounds : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Ignoring SIGPIPE matters because the service closes connections after a 413, 408 or 431.
        // Without it, a later send on such a connection would end the whole test process. With it,
        // send just fails, and the loops below treat that as the end of sending.
        signal(SIGPIPE, SIG_IGN);  // writes to a connection the service closed
        // A short head deadline keeps the drip tests short.
        service_ = std::make_unique<testkit::ServiceProcess>(
            dir_, testkit::ServiceProcess::Config{"sqlite:" + dir_.file("r.db"), GetParam(), 0,
                                                  {"--request-timeout", "3"}});
        // The start call reports why the service could not come up. The assertion stops the test
        // before any connection is tried.
        std::string why;
        ASSERT_TRUE(service_->start(&why)) << why;
    }
    // Each RawConnection is given this same flag, so raw bytes travel over the transport the
    // service was started with.
    bool tls() const { return GetParam(); }

    // Members are destroyed in reverse order, so service_ goes before dir_. The directory holding
    // r.db outlives the service process object.
    testkit::TempDir dir_;
    std::unique_ptr<testkit::ServiceProcess> service_;
};

// Every raw request carries this Host line, since an HTTP/1.1 request without one would be refused
// for that reason instead of the one under test.
const std::string kHost = "Host: 127.0.0.1\r\n";

TEST_P(RequestBounds, BodyNoRouteReadsIsRefusedBeforeItIsSent) {
    // 64 MiB is 67,108,864 bytes. The send loop stops as soon as a reply can be read, so ending
    // with fewer bytes sent shows the refusal came before the body was taken.
    constexpr std::size_t kTotal = 64 * 1024 * 1024;
    const std::string piece(64 * 1024, '{');
    char size[16];
    // Chunk sizes are written in hex: 64 * 1024 = 65536 gives the line "10000\r\n". No zero-length
    // last chunk is ever sent, so a chunked body never ends on its own.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string chunk = size + piece + "\r\n";
    struct Case {
        const char* name;
        std::string head;
        // When true, each piece is framed as a chunk. When false, pieces go raw under the declared
        // Content-Length.
        bool chunked;
    };
    const std::vector<Case> cases = {
        {"chunked to /healthz", "POST /healthz HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n", true},
        {"chunked with a page", "GET /benchmarks HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n", true},
        {"chunked past the submission's limit",
         "POST /api/benchmarks HTTP/1.1\r\n" + kHost +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
         true},
        {"length past the submission's limit",
         "POST /api/benchmarks HTTP/1.1\r\n" + kHost + "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(kTotal) + "\r\n\r\n",
         false},
        {"length to /healthz", "PUT /healthz HTTP/1.1\r\n" + kHost + "Content-Length: " + std::to_string(kTotal) +
                                   "\r\n\r\n",
         false},
    };
    for (const Case& c : cases) {
        testkit::RawConnection conn(service_->port(), tls());
        ASSERT_TRUE(conn.ok()) << c.name;
        ASSERT_TRUE(conn.send(c.head)) << c.name;
        std::size_t sent = 0;
        // readable(0) polls without waiting, so the loop keeps sending until the service's answer
        // arrives or a send fails.
        while (sent < kTotal && !conn.readable(0)) {
            if (!conn.send(c.chunked ? chunk : piece)) break;
            // Only payload bytes are counted, not chunk framing, so both framings are measured
            // against the same kTotal.
            sent += piece.size();
        }
        std::string reply;
        // readToEnd must succeed, which means the service writes its refusal and then closes the
        // connection.
        EXPECT_TRUE(conn.readToEnd(reply)) << c.name << ": the connection stays open";
        // rfind with position 0 is a prefix test: the reply must start with the 413 status line.
        EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << c.name << ": " << reply.substr(0, 200);
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name;
        EXPECT_LT(sent, kTotal) << c.name << ": the whole body was taken";
    }
    // After every refusal, the service still answers a plain health check.
    const testkit::Reply health = service_->get("/healthz");
    EXPECT_EQ(health.status, 200) << service_->log();
}

TEST_P(RequestBounds, HeadSentAByteAtATimeIsCutOff) {
    const std::string head = "GET /healthz HTTP/1.1\r\n" + kHost + "User-Agent: drip\r\n\r\n";
    struct Case {
        const char* name;
        std::size_t sentAtOnce;  // bytes of the head sent before the drip starts
        const char* reply;       // what the service answers, if anything
    };
    // The offset of "User-Agent" sends the request line and Host header at once, so the drip
    // begins inside the headers.
    const std::vector<Case> cases = {
        {"in the request line", 0, ""},
        {"in the headers", head.find("User-Agent"), "HTTP/1.1 408 "},
    };
    for (const Case& c : cases) {
        testkit::RawConnection conn(service_->port(), tls());
        ASSERT_TRUE(conn.ok()) << c.name;
        // With sentAtOnce 0, this sends an empty string and the drip starts at the first byte of
        // the request line.
        ASSERT_TRUE(conn.send(head.substr(0, c.sentAtOnce))) << c.name;
        std::size_t sent = c.sentAtOnce;
        // A byte every 1.5 s: each read is well within the 2 s between reads.
        while (sent < head.size() && !conn.readable(1500)) {
            // A failed send means the service has closed the connection, so dripping stops.
            if (!conn.send(head.substr(sent, 1))) break;
            ++sent;
        }
        // The head is 60 bytes. At one byte per 1.5 s, getting all of it through would take about
        // 90 s, so stopping short shows the deadline cut it off.
        EXPECT_LT(sent, head.size()) << c.name << ": the whole head got through";
        std::string reply;
        EXPECT_TRUE(conn.readToEnd(reply)) << c.name;
        EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.name << ": " << reply.substr(0, 200);
        // An empty expected reply matches any prefix in the check above, so here the reply must
        // also be wholly empty.
        if (!*c.reply) {
            EXPECT_EQ(reply, "") << c.name;
        }
    }
}

TEST_P(RequestBounds, HeadTooLargeIsRefused) {
    std::string manyHeaders;
    // 150 short headers make the first head to be refused.
    for (int i = 0; i < 150; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": 1\r\n";
    std::string longHeaders;
    // Five headers of 5000 bytes each, over 25,000 bytes in all, make the second.
    for (int i = 0; i < 5; ++i) longHeaders += "X-Long-" + std::to_string(i) + ": " + std::string(5000, 'a') + "\r\n";
    for (const std::string& extra : {manyHeaders, longHeaders}) {
        testkit::RawConnection conn(service_->port(), tls());
        ASSERT_TRUE(conn.ok());
        // The send result is not checked. What counts is the reply read afterwards.
        conn.send("GET /healthz HTTP/1.1\r\n" + kHost + extra + "\r\n");
        std::string reply;
        EXPECT_TRUE(conn.readToEnd(reply));
        EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply.substr(0, 200);
    }
    // Within the bounds, a head of many headers is fine.
    std::string fine;
    // 90 short headers are still accepted, unlike the 150 above.
    for (int i = 0; i < 90; ++i) fine += "X-Header-" + std::to_string(i) + ": 1\r\n";
    testkit::RawConnection conn(service_->port(), tls());
    ASSERT_TRUE(conn.ok());
    conn.send("GET /healthz HTTP/1.1\r\n" + kHost + fine + "\r\n");
    std::string reply;
    // readReply is used here, as on the kept-alive connection below, because after a 200 the
    // connection stays open and reading to its end would not return.
    EXPECT_TRUE(conn.readReply(reply));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 200);
}

TEST_P(RequestBounds, SubmissionPageAndKeptAliveConnectionsStillWork) {
    const testkit::Reply stored = service_->post(testkit::signedDocument(testkit::sampleInventory(7)));
    ASSERT_EQ(stored.status, 201) << stored.body;
    // A submission sent in chunks within the limit is taken too.
    auto client = service_->client();
    const std::string chunkedDocument = testkit::signedDocument(testkit::sampleInventory(8));
    bool given = false;
    // This content provider has no length, so the client sends the body chunked. The first call
    // writes the whole document, and done() ends the body.
    auto chunked = client->Post(
        "/api/benchmarks",
        [&](std::size_t, httplib::DataSink& sink) {
            // The given flag keeps the document from being written twice if the provider is called
            // again.
            if (!given) sink.write(chunkedDocument.data(), chunkedDocument.size());
            given = true;
            sink.done();
            return true;
        },
        "application/json; charset=utf-8");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 201) << chunked->body;

    // Three requests, one after another, on one connection.
    testkit::RawConnection conn(service_->port(), tls());
    ASSERT_TRUE(conn.ok());
    // The stored identifier serves both its page and its JSON, with the health check between them.
    for (const std::string& path :
         std::vector<std::string>{"/benchmarks/" + stored.body, "/healthz", "/api/benchmarks/" + stored.body}) {
        ASSERT_TRUE(conn.send("GET " + path + " HTTP/1.1\r\n" + kHost + "\r\n"));
        std::string reply;
        ASSERT_TRUE(conn.readReply(reply)) << path;
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << path << ": " << reply.substr(0, 200);
        // No "Connection: close" in any reply shows the service keeps the connection for the next
        // request.
        EXPECT_EQ(reply.find("Connection: close"), std::string::npos) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Service, RequestBounds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The suffix names each run of the suite by its transport, true
                             // meaning the built-in HTTPS.
                             return info.param ? "BuiltInHttps" : "PlainHttp";
                         });

}  // namespace
