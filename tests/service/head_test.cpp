// The request heads the server refuses before its HTTP library reads them:
// the judgement alone, then over real sockets.
#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "service/http/head.h"
#include "tests/service/service_fixture.h"
#include "tests/support/loopback.h"

TEST(HeadJudge, Verdicts)
{
    const std::string post = "POST /KOVReport/PluginTools/plg_connect.asp HTTP/1.0\n";
    const struct {
        std::string bytes;
        HeadVerdict verdict;
    } cases[] = {
        // The plug-in's own request, LF line ends, its body after the head.
        {post + "Content-Type:application/x-www-form-urlencoded;\nHost: x\nContent-Length: 7\n\nl=a&p=b\n",
         HEAD_PASS},
        {"GET /x HTTP/1.1\r\nHost: x\r\n\r\n", HEAD_PASS},
        {"", HEAD_INCOMPLETE},
        {post + "Content-Length: 7\n", HEAD_INCOMPLETE},
        {post + "Content-Length: 7\r\n\r", HEAD_INCOMPLETE},
        // Values the library refuses itself.
        {post + "Content-Length: -1\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: abc\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: 1, 2\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: 100000000000000000000000\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: 18446744073709551616\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length:\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: \t\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: 7 \n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: +7\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: 7\r\r\n\n", HEAD_BAD_LENGTH},
        {post + "content-LENGTH: x\n\n", HEAD_BAD_LENGTH},
        // Values it takes.
        {post + "Content-Length:\t 0007\r\n\r\n", HEAD_PASS},
        {post + "Content-Length: 18446744073709551615\n\n", HEAD_PASS},
        {post + "Content-Length: 7\nContent-Length: 7\n\n", HEAD_PASS},
        // Framings a client and the library could read differently.
        {post + "Content-Length: 7\nContent-Length: 8\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: 7\nTransfer-Encoding: chunked\n\n", HEAD_BAD_LENGTH},
        {post + "Transfer-Encoding: chunked\nContent-Length: 7\n\n", HEAD_BAD_LENGTH},
        {post + "Transfer-Encoding: chunked\n\n", HEAD_PASS},
        {post + "Content-Length: 7\n 8\n\n", HEAD_BAD_LENGTH},
        {post + "X-Note: a\n b\nContent-Length: 7\n\n", HEAD_PASS},
        // Not a Content-Length header; the body is not judged.
        {post + "Content-Length : abc\n\n", HEAD_PASS},
        {post + "X-Content-Length: abc\n\n", HEAD_PASS},
        {post + "Content-Length: 18\n\nContent-Length: x\n\n", HEAD_PASS},
        // Empty lines before the request line are skipped, as the library
        // skips them; a bad length is refused before the head has ended.
        {"\r\n\n" + post + "Content-Length: abc\n\n", HEAD_BAD_LENGTH},
        {post + "Content-Length: abc\nHost: x", HEAD_BAD_LENGTH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.verdict, head_judge(c.bytes.data(), c.bytes.size())) << c.bytes;
}

static size_t status_lines(const std::string& reply)
{
    size_t count = 0;
    for (size_t at = reply.find("HTTP/1."); at != std::string::npos; at = reply.find("HTTP/1.", at + 1))
        count++;
    return count;
}

static void expect_refusal(const std::string& reply, const std::string& what)
{
    EXPECT_EQ(1u, status_lines(reply)) << what << "\n" << reply;
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0)) << what;
    EXPECT_NE(std::string::npos, reply.find("\r\nConnection: close\r\n")) << what;
    size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body) << what;
    EXPECT_EQ("Malformed Content-Length\n", reply.substr(body + 4)) << what;
}

class HeadGateTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        start();
        login_ = fresh_login("marie");
        add_user(login_, "s3cret");
    }
    // A logon as the plug-in sends it, with `headers` in place of its
    // Content-Length.
    std::string logon_with(const std::string& headers)
    {
        return "POST " + script("plg_connect.asp") + " HTTP/1.0\nContent-Type:application/x-www-form-urlencoded;\n" +
               headers + "\nl=" + login_ + "&p=s3cret\n";
    }
    std::string login_;
};

TEST_F(HeadGateTest, MalformedLengthsGetOneRefusal)
{
    const char* cases[] = {
        "Content-Length: -1\n",
        "Content-Length: abc\n",
        "Content-Length: 1, 2\n",
        "Content-Length: 100000000000000000000000\n",
        "Content-Length:\n",
        "Content-Length: \n",
        "Content-Length: 5\nContent-Length: 6\n",
        "Content-Length: 23\nTransfer-Encoding: chunked\n",
    };
    for (const char* headers : cases)
        expect_refusal(loopback_exchange(port_, logon_with(headers), REPLY_WAIT_MS), headers);
    EXPECT_GT(logon(login_, "s3cret"), 0);
}

// Over a connection, a head whose pieces arrive apart, and a refused client
// still sending a body that it then finds no reset has destroyed the reply.
TEST_F(HeadGateTest, HeadsInPiecesAndBodiesAfterARefusal)
{
    const std::string good = plugin_post(script("plg_connect.asp"), "l=" + login_ + "&p=s3cret");
    const std::string bad = logon_with("Content-Length: 1, 2\n");
    for (const std::string* request : {&good, &bad}) {
        LoopbackSocket s = loopback_connect(port_);
        ASSERT_NE(LOOPBACK_NONE, s);
        for (size_t at = 0; at < request->size(); at += 20) {
            ASSERT_TRUE(loopback_send_all(s, request->data() + at, std::min<size_t>(20, request->size() - at)));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        std::string reply;
        char buffer[4096];
        int n;
        while (loopback_readable(s, REPLY_WAIT_MS) && (n = loopback_recv(s, buffer, sizeof buffer)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
        loopback_close(s);
        if (request == &good)
            EXPECT_GT(atoi(parse_reply(reply).body.c_str()), 0) << reply;
        else
            expect_refusal(reply, "in pieces");
    }

    std::string flood = logon_with("Content-Length: abc\n") + std::string(512 * 1024, 'x');
    expect_refusal(loopback_exchange(port_, flood, REPLY_WAIT_MS), "with a body");
}

// A loop for a gate of its own: it records the connections handed over, and
// can hold the gate's thread while connections queue on its listener.
struct HeldLoop {
    int fd = -1;  // an eventfd, never written: run() comes after every turn
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool holding = false;
    std::vector<uint16_t> handed;  // the clients' ports
    int wrapped = 0;
    // Sent from `late_client` when the gate takes its second connection.
    LoopbackSocket late_client = LOOPBACK_NONE;
    std::string late_head;
};

static void held_hand_over(int socket, const sockaddr_in& client, void* context)
{
    HeldLoop* held = static_cast<HeldLoop*>(context);
    close(socket);
    std::lock_guard<std::mutex> lock(held->mutex);
    held->handed.push_back(ntohs(client.sin_port));
    held->changed.notify_all();
}

static void held_run(void* context)
{
    HeldLoop* held = static_cast<HeldLoop*>(context);
    std::unique_lock<std::mutex> lock(held->mutex);
    held->holding = held->hold;
    held->changed.notify_all();
    held->changed.wait(lock, [&] { return !held->hold; });
    held->holding = false;
}

static int held_wrap(int socket, void* context)
{
    HeldLoop* held = static_cast<HeldLoop*>(context);
    if (++held->wrapped == 2)
        loopback_send_all(held->late_client, held->late_head.data(), held->late_head.size());
    return socket;
}

static uint16_t local_port(LoopbackSocket s)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A client whose head comes just after its connection was accepted, while
// many slow clients reconnect at once, is served: its head is judged before
// the gate takes so many new connections that it would be the oldest one
// waiting, and give way.
TEST(HeadGateTurns, AHeadThatComesDuringABurstIsJudgedFirst)
{
    HeldLoop held;
    held.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(held.fd, 0);
    HeadGateLoop loop{held_hand_over, held.fd, held_run, [](void*) { return -1; }, held_wrap};
    HeadGateLimits limits;
    limits.total_connections = 8;
    limits.per_address_connections = 1000;
    limits.header_seconds = 30;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string error;
    HeadGate* gate = head_gate_start(address, limits, loop, &held, &error);
    ASSERT_NE(nullptr, gate) << error;
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        held.hold = true;
        head_gate_wake(gate);
        held.changed.wait(lock, [&] { return held.holding; });
    }
    // While the gate is held, the client connects, then three times the
    // room of slow clients, each with half a head.
    LoopbackSocket client = loopback_connect(head_gate_port(gate));
    ASSERT_NE(LOOPBACK_NONE, client);
    held.late_client = client;
    held.late_head = "GET / HTTP/1.0\r\n\r\n";
    std::vector<LoopbackSocket> slow;
    for (int i = 0; i < 3 * limits.total_connections; i++) {
        slow.push_back(loopback_connect(head_gate_port(gate)));
        ASSERT_NE(LOOPBACK_NONE, slow.back());
        ASSERT_TRUE(loopback_send_all(slow.back(), "GET / HTTP/1.0\r\n", 16));
    }
    bool served;
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        held.hold = false;
        held.changed.notify_all();
        served = held.changed.wait_for(lock, std::chrono::seconds(5), [&] { return !held.handed.empty(); });
    }
    // The burst did push slow clients out, once all of it was taken.
    const uint64_t connections = 1 + slow.size();
    for (int i = 0; i < 500 && head_gate_counters(gate).accepted < connections; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t gave_way = head_gate_counters(gate).gave_way;
    head_gate_stop(gate);
    EXPECT_TRUE(served);
    EXPECT_EQ(std::vector<uint16_t>{local_port(client)}, held.handed);
    EXPECT_GT(gave_way, 0u);
    loopback_close(client);
    for (LoopbackSocket s : slow)
        loopback_close(s);
    close(held.fd);
}
