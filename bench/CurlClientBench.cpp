// HTTP pull throughput: a body pulled through the libcurl client (written into
// a store a session loop takes from, or pushed into a data target), against a
// plain socket reading the same body from the same loopback peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "ByteTarget.h"
#include "CCurlClient.h"
#include "LoopbackPeer.h"

namespace {

LoopbackPeer& peerFor(std::size_t bytes)
{
    static std::map<std::size_t, std::unique_ptr<LoopbackPeer>> peers;
    std::unique_ptr<LoopbackPeer>& peer = peers[bytes];
    if (!peer) {
        auto body = std::make_shared<std::string>(bytes, 'x');
        peer = std::make_unique<LoopbackPeer>([body](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
            w.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) +
                    "\r\nConnection: close\r\n\r\n");
            w.write(*body);
        });
    }
    return *peer;
}

ZOR::CurlClientPtr client(int port)
{
    ZOR::CurlClientPtr c(new ZOR::CCurlClient("bench", false, ""));
    c->setHost("127.0.0.1", port);
    c->prepare("GET", "camera_getFrames?id=1", 5);
    c->clearAbort();
    return c;
}

void CurlPull(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    LoopbackPeer& peer = peerFor(bytes);
    std::cout.setstate(std::ios::failbit);  // the client's per-socket lines
    for (auto _ : state) {
        ZOR::CurlClientPtr c = client(peer.port());
        // A session loop: the transfer writes into a store that only counts;
        // wait, take; the peer's body length ends it.
        c->setStore(boost::make_shared<ByteTarget>(false));
        c->start(ZOR::StopSignalPtr(), BufferPtr(), false);
        std::size_t got = 0;
        while (got < bytes && (c->getStatus() == RESULT_NOTHING || c->waitForData() > 0)) {
            if (c->waitForData() == 0)
                continue;
            got += static_cast<std::size_t>(c->takeStored());
        }
        c->stop();
        if (got != bytes)
            state.SkipWithError("short body");
    }
    std::cout.clear();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void CurlTarget(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    LoopbackPeer& peer = peerFor(bytes);
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        auto target = boost::make_shared<ByteTarget>(false);
        ZOR::CurlClientPtr c = client(peer.port());
        c->start(ZOR::StopSignalPtr(), target, true);
        if (target->count() != bytes)
            state.SkipWithError("short body");
    }
    std::cout.clear();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The peer: one socket, the request written and the answer read into one
// reused buffer, as the curl tool does.
void SocketRead(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    LoopbackPeer& peer = peerFor(bytes);
    // libcurl's own receive buffer is as large.
    std::vector<char> buffer(CURL_MAX_WRITE_SIZE);
    for (auto _ : state) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(peer.port()));
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(s);
            state.SkipWithError("connect");
            break;
        }
        const std::string request = "GET /camera_getFrames?id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        ssize_t n;
        while ((n = recv(s, buffer.data(), buffer.size(), 0)) > 0) {
            got += static_cast<std::size_t>(n);
            benchmark::DoNotOptimize(buffer.data());
        }
        close(s);
        if (got < bytes)
            state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A session that falls behind the peer pauses the transfer, so bodies of
// any length arrive whole.
void Bodies(benchmark::internal::Benchmark* b, bool peer)
{
    b->ArgNames(peer ? std::vector<std::string>{"bytes", "peer"} : std::vector<std::string>{"bytes"});
    for (long bytes : {64L << 10, 1L << 20, 8L << 20, 100L << 20}) {
        if (peer)
            b->Args({bytes, 1});
        else
            b->Args({bytes});
    }
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(CurlPull)->Apply([](benchmark::internal::Benchmark* b) { Bodies(b, false); });
BENCHMARK(CurlTarget)->Apply([](benchmark::internal::Benchmark* b) { Bodies(b, false); });
BENCHMARK(SocketRead)->Apply([](benchmark::internal::Benchmark* b) { Bodies(b, true); });
