/*
 * Serves recordings from a folder over HTTP, or over TLS when a certificate is given, and can
 * misbehave on purpose through fault options. run drives one io_context on the calling thread.
 * acceptLoop spawns a coroutine for each connection, serve adds TLS around it, and serveRequests
 * reads the requests, logs each one, checks authentication and dispatches by path. open creates
 * sessions, command changes their state, streamFrames sends their parts as a multipart stream, and
 * clip cuts AVI clips. The sessions, the connection count and the count of faulted streams live in
 * this object and are shared by all connections.
 */
#include "ArchiveServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/filesystem.hpp>
#include <openssl/rand.h>

#include "ArchiveRecording.h"
#include "Timing.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using net::awaitable;
using net::ip::tcp;

namespace {

const char kServerName[] = "lumorra-archive-server";
const long kReadTimeoutMs = 30000;     // a request's header, and an idle connection
const long kWriteTimeoutMs = 60000;    // one write to a client that reads nothing
const long kHandshakeTimeoutMs = 10000;
const long kPollMs = 10;               // a paused stream looks at its session this often

// A completion token that stores errors in ec instead of throwing, so each coroutine checks ec
// after its await.
auto token(boost::system::error_code& ec)
{
    return net::redirect_error(net::use_awaitable, ec);
}

// The tcp_stream under a TLS stream, or the stream itself when the connection is plain; its expiry
// timer bounds each read and write made above it.
template <class Stream>
beast::tcp_stream& lowest(Stream& stream)
{
    return beast::get_lowest_layer(stream);
}

std::string_view view(beast::string_view text)
{
    return std::string_view(text.data(), text.size());
}

// A client that went away while its stream waits (paused, or not yet
// played). The client sends nothing on a frame stream, so on a TLS
// connection any byte is its close alert.
bool peerGone(tcp::socket& socket, bool tls)
{
    // MSG_PEEK leaves any byte in the socket for the real read, and MSG_DONTWAIT keeps the check
    // from blocking. 0 is an orderly close, and an error other than "nothing yet" or an
    // interruption is a reset. A waiting byte on a plain connection is ignored.
    char c = 0;
    const ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return true;
    if (n < 0)
        return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return tls;
}

// Wall-clock milliseconds since the epoch: the start of live sessions, and of archive sessions
// given no usable start.
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const std::size_t kGarbageLimit = 1 << 20;  // garbage bytes a faulty stream sends before it closes
// A noise part keeps this many payload bytes: its parameter sets and the start
// of its picture, so that it still reads as the key picture it was.
const std::size_t kNoiseKeeps = 64;
// A trickling clip sends one byte this often, in milliseconds: never silent
// long enough to look stalled.
const long kTrickleMs = 100;
// Noise an endless clip sends per write.
const std::size_t kEndlessChunk = 1 << 16;
// What a clip request answers with --fault clip-not-avi: a web page.
const char kNotAviPage[] = "<html><body>No clip for this range</body></html>\n";

// Bytes that mean nothing, the same in every run.
std::string noise(std::size_t size, std::uint64_t& state)
{
    // Each byte is the top byte of state after shifts by 13, 7 and 17. state belongs to the
    // caller, so successive calls continue one sequence and a fixed seed repeats the same bytes in
    // every run.
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<char>(state >> 56);
    }
    return bytes;
}

// The n-th garbage block of a faulty frame stream, in the slot of the given
// part: two parts whose pictures are noise, a part header whose fields do not
// parse, one that announces an impossible length, then noise alone.
std::string garbageBlock(std::size_t n, std::int64_t timeMs, std::int64_t nextMs, const ArchivePart& part,
                         std::uint64_t& state)
{
    // Blocks 0 and 1 are real part headers whose payload is noise of the same length. Block 2 is a
    // header with unparsable fields and a negative length, block 3 a header announcing a 20-digit
    // length, and every block from 4 on is 16384 noise bytes with no header.
    if (n < 2)
        return ArchiveRecording::header("--myboundary", timeMs, nextMs, part.contentType, part.payload.size()) +
               noise(part.payload.size(), state) + "\r\n";
    if (n == 2)
        return "--myboundary\r\nContent-Time: soon\r\nContent-Next: -\r\nContent-Type: \x01\x7f\r\n"
               "Content-Length: -12\r\n\r\n" +
               noise(512, state) + "\r\n";
    if (n == 3)
        return "--myboundary\r\nContent-Time: " + std::to_string(timeMs) + "\r\nContent-Next: " +
               std::to_string(nextMs) + "\r\nContent-Type: " + part.contentType +
               "\r\nContent-Length: 99999999999999999999\r\n\r\n" + noise(4096, state);
    return noise(16384, state);
}

// Writes body bytes, as one chunk when the answer is chunked.
// Coroutines here take their arguments by value and are awaited as whole
// statements: g++ 12 mishandles temporaries inside co_await expressions.
template <class Stream, class Buffers>
awaitable<bool> writeBody(Stream& stream, Buffers buffers, bool chunked)
{
    // Each write gets its own deadline, scaled by Timing. false means any failure, a timeout
    // included, and the caller then ends the stream.
    boost::system::error_code ec;
    lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(kWriteTimeoutMs)));
    if (chunked)
        co_await net::async_write(stream, http::make_chunk(buffers), token(ec));
    else
        co_await net::async_write(stream, buffers, token(ec));
    co_return !ec;
}

}  // namespace

ArchiveServer::ArchiveServer(const ArchiveServerOptions& options)
    : options_(options),
      io_(std::make_unique<net::io_context>(1)),
      log_(options.log, !options.quiet),
      auth_(options.auth, options.user, options.password, "lumorra-archive"),
      library_(options.recordings)
{
    // Checked before anything binds, so a wrong folder fails at once and not on the first request.
    if (!boost::filesystem::is_directory(options.recordings))
        throw std::runtime_error("no recordings folder " + options.recordings);
    // Eight random bytes that newId mixes into session ids when the random source fails later.
    unsigned char salt[8];
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw std::runtime_error("no random numbers for session ids");
    idSalt_.assign(reinterpret_cast<const char*>(salt), sizeof salt);
    if (!options.tlsCert.empty()) {
        tls_ = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
        // Refuses SSLv2, SSLv3, TLS 1.0 and TLS 1.1.
        tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                          net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
        tls_->use_certificate_chain_file(options.tlsCert);
        tls_->use_private_key_file(options.tlsKey, net::ssl::context::pem);
    }
    // With port 0 the system picks a free port, which is read back from local_endpoint into port_.
    const tcp::endpoint endpoint(net::ip::make_address(options.bind), options.port);
    if (options.fault == ArchiveServerOptions::Fault::Refuse) {
        // A bound socket that never listens: connections are refused, and the
        // port stays ours.
        refused_ = std::make_unique<tcp::socket>(*io_);
        refused_->open(endpoint.protocol());
        refused_->bind(endpoint);
        port_ = refused_->local_endpoint().port();
    } else {
        acceptor_ = std::make_unique<tcp::acceptor>(*io_);
        acceptor_->open(endpoint.protocol());
        // reuse_address lets the server bind a port that connections from an earlier run still
        // hold in TIME_WAIT.
        acceptor_->set_option(net::socket_base::reuse_address(true));
        acceptor_->bind(endpoint);
        acceptor_->listen();
        port_ = acceptor_->local_endpoint().port();
    }
    // run waits on this set and ends the server on SIGINT or SIGTERM.
    signals_ = std::make_unique<net::signal_set>(*io_, SIGINT, SIGTERM);
}

ArchiveServer::~ArchiveServer()
{
    boost::system::error_code ec;
    if (acceptor_)
        acceptor_->close(ec);
    // The I/O objects are destroyed before io_, which they must not outlive.
    acceptor_.reset();
    refused_.reset();
    signals_.reset();
    // Destroys the suspended connections (and closes their sockets) while
    // everything they refer to still exists.
    io_.reset();
}

std::string ArchiveServer::address() const
{
    // Any ':' in the bind address marks IPv6, which is bracketed: bind "::1" with port 8080 gives
    // "[::1]:8080".
    const bool v6 = options_.bind.find(':') != std::string::npos;
    return (v6 ? "[" + options_.bind + "]" : options_.bind) + ":" + std::to_string(port_);
}

int ArchiveServer::run()
{
    // An error, as when the wait is cancelled, does nothing. On a signal, closing the acceptor
    // makes acceptLoop return, and stopping io_ makes run return 0.
    signals_->async_wait([this](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        boost::system::error_code ignored;
        if (acceptor_)
            acceptor_->close(ignored);
        io_->stop();
    });
    // Under the Refuse fault there is no acceptor, and run only waits for a signal.
    if (acceptor_)
        net::co_spawn(*io_, acceptLoop(), net::detached);
    io_->run();
    return 0;
}

long ArchiveServer::delayOf(const std::string& path) const
{
    // The delays option is keyed by path without its leading slash: "/camera_play" looks up
    // "camera_play". A path not listed waits 0 ms.
    const auto delay = options_.delays.find(path.empty() ? path : path.substr(1));
    return delay == options_.delays.end() ? 0 : delay->second;
}

awaitable<void> ArchiveServer::sleep(long ms)
{
    // Every error, cancellation included, is ignored; the sleep just ends early.
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(ms));
    boost::system::error_code ec;
    co_await timer.async_wait(token(ec));
}

awaitable<void> ArchiveServer::acceptLoop()
{
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor_->async_accept(token(ec));
        if (ec) {
            // An error on a closed acceptor means shutdown. Any other error waits 50 ms and
            // accepts again.
            if (!acceptor_ || !acceptor_->is_open())
                co_return;
            co_await sleep(50);  // out of descriptors and the like: do not spin
            continue;
        }
        // With kMaxConnections connections already live, a new socket is closed at once, without a
        // reply.
        if (connections_ >= kMaxConnections) {
            socket.close(ec);
            continue;
        }
        net::co_spawn(acceptor_->get_executor(), serve(std::move(socket)), net::detached);
    }
}

awaitable<void> ArchiveServer::serve(tcp::socket socket)
{
    // Counts this connection in connections_ for its whole life, the exception path included;
    // acceptLoop compares that count with kMaxConnections.
    struct Count {
        std::size_t& n;
        explicit Count(std::size_t& count) : n(count) { ++n; }
        ~Count() { --n; }
    } count(connections_);
    try {
        boost::system::error_code ec;
        beast::tcp_stream tcpStream(std::move(socket));
        if (tls_) {
            beast::ssl_stream<beast::tcp_stream> stream(std::move(tcpStream), *tls_);
            // The handshake is bounded, so a client that connects and sends nothing is dropped
            // after 10 s at full scale.
            lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(kHandshakeTimeoutMs)));
            co_await stream.async_handshake(net::ssl::stream_base::server, token(ec));
            if (ec)
                co_return;
            co_await serveRequests(stream);
            // After the last request a TLS close alert is sent, bounded to 1 s at full scale, so a
            // silent client cannot hold the coroutine.
            lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(1000)));
            co_await stream.async_shutdown(token(ec));
        } else {
            co_await serveRequests(tcpStream);
            // Closes only the sending side, so the client reads end of file after the last answer.
            tcpStream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    } catch (const std::exception&) {
        // A broken connection ends here; the server goes on.
    }
}

template <class Stream>
awaitable<void> ArchiveServer::waitForClose(Stream& stream)
{
    // No deadline: reads and throws away whatever arrives until the client closes or the read
    // fails, which holds the connection open without answering.
    lowest(stream).expires_never();
    char scratch[512];
    for (;;) {
        boost::system::error_code ec;
        co_await stream.async_read_some(net::buffer(scratch), token(ec));
        if (ec)
            co_return;
    }
}

template <class Stream>
awaitable<bool> ArchiveServer::send(Stream& stream, const Request& request, Answer answer,
                                    std::string authenticate)
{
    // The answer's numeric status becomes Beast's status, and the version follows the request, so
    // HTTP/1.0 clients get 1.0 answers.
    http::response<http::string_body> res{static_cast<http::status>(answer.status), request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, answer.contentType);
    // The header is set only when a challenge is passed, which only the 401 path of serveRequests
    // does.
    if (!authenticate.empty())
        res.set(http::field::www_authenticate, authenticate);
    res.keep_alive(request.keep_alive());
    res.body() = answer.body;
    res.prepare_payload();
    boost::system::error_code ec;
    lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(kWriteTimeoutMs)));
    co_await http::async_write(stream, res, token(ec));
    // True only when the write succeeded and the connection stays open, which tells the caller it
    // may read another request.
    co_return !ec && res.keep_alive();
}

template <class Stream>
awaitable<void> ArchiveServer::sendHalf(Stream& stream, const Request& request, Answer answer)
{
    http::response<http::string_body> res{static_cast<http::status>(answer.status), request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, answer.contentType);
    res.body() = answer.body;
    res.prepare_payload();
    std::ostringstream whole;
    whole << res;
    const std::string text = whole.str();
    // Serializes the whole response, then sends everything but the second half of the body. With a
    // 120-byte head and a 1000-byte body, 620 of the 1120 bytes go out while Content-Length still
    // says 1000.
    const std::size_t cut = text.size() - answer.body.size() / 2;
    boost::system::error_code ec;
    lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(kWriteTimeoutMs)));
    co_await boost::asio::async_write(stream, boost::asio::buffer(text.data(), cut), token(ec));
}

template <class Stream>
awaitable<void> ArchiveServer::serveRequests(Stream& stream)
{
    // One buffer serves all requests on the connection, so bytes read past one request are parsed
    // as the next.
    beast::flat_buffer buffer(kHeaderLimit + kBodyLimit);
    for (;;) {
        // A fresh parser for each request, since a parser handles a single message.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        boost::system::error_code ec;
        // The same deadline bounds the wait for the next request, so an idle keep-alive connection
        // closes after 30 s at full scale.
        lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(kReadTimeoutMs)));
        co_await http::async_read(stream, buffer, parser, token(ec));
        if (ec) {
            // All Beast HTTP errors share one category, so this picks out a malformed request. End
            // of stream or a request cut off means the client left, and socket errors and timeouts
            // also end without an answer.
            if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message) {
                // A made-up HTTP/1.1 GET gives send a version and a keep-alive flag to copy;
                // keep_alive(false) makes the 400 close the connection.
                Request bad{http::verb::get, "/", 11};
                bad.keep_alive(false);
                Answer reply{400, "bad request\n"};
                co_await send(stream, bad, std::move(reply));
            }
            co_return;
        }
        const Request& request = parser.get();
        // Rebuilt from the parsed parts, so version 11 reads "HTTP/1.1" and version 10 reads
        // "HTTP/1.0".
        const std::string line = std::string(request.method_string()) + " " + std::string(request.target()) +
                                 " HTTP/" + std::to_string(request.version() / 10) + "." +
                                 std::to_string(request.version() % 10);
        const RequestQuery query(view(request.target()));
        // Logged before the fault, authentication and method checks, so every request that parses
        // appears in the log, refused ones included.
        log_.write(line, query);

        if (options_.fault == ArchiveServerOptions::Fault::Silent) {
            co_await waitForClose(stream);
            co_return;
        }
        // The check sees the method, the target and the Authorization header. A rejected request
        // gets the challenge, and if the connection stays open the loop reads the next request.
        if (!auth_.check(view(request.method_string()), view(request.target()),
                         view(request[http::field::authorization]))) {
            Answer reply{401, "unauthorized\n"};
            std::string challenge = auth_.challenge();
            const bool open = co_await send(stream, request, std::move(reply), std::move(challenge));
            if (!open)
                co_return;
            continue;
        }

        bool keep = false;
        const std::string& path = query.path();
        // The configured delay comes after authentication, so a challenged request is answered at
        // once and only its authorized repeat waits.
        const long delayMs = delayOf(path);
        if (delayMs > 0)
            co_await sleep(delayMs);
        if (request.method() != http::verb::get) {
            Answer reply{405, "only GET\n"};
            keep = co_await send(stream, request, std::move(reply));
        } else if (path == "/camera_getFrames" || path == "/live_getFrames") {
            // A live session is found only through /live_getFrames and an archive session only
            // through /camera_getFrames.
            std::shared_ptr<ArchiveSession> session = find(query, path == "/live_getFrames");
            if (session) {
                keep = co_await streamFrames(stream, request, std::move(session));
            } else {
                Answer reply{404, "unknown session\n"};
                keep = co_await send(stream, request, std::move(reply));
            }
        } else {
            Answer answer;
            try {
                // Without create=1, the open paths answer with a default Answer. path[1] is 'l'
                // only for the live_ paths, which choose live sessions for play, pause and stop.
                if (path == "/camera_V2")
                    answer = query.get("create", "") == "1" ? open(query, false) : Answer{};
                else if (path == "/live_connect")
                    answer = query.get("create", "") == "1" ? open(query, true) : Answer{};
                else if (path == "/camera_seek")
                    answer = command(query, false, "seek");
                else if (path == "/camera_play" || path == "/live_play")
                    answer = command(query, path[1] == 'l', "play");
                else if (path == "/camera_pause" || path == "/live_pause")
                    answer = command(query, path[1] == 'l', "pause");
                else if (path == "/camera_stop" || path == "/live_stop")
                    answer = command(query, path[1] == 'l', "stop");
                else if (path == "/video_file")
                    answer = clip(query);
                else
                    answer = Answer{404, "not found\n"};
            } catch (const std::exception&) {
                // An exception from the library or from a command becomes a 500, and the answer is
                // still sent the normal way.
                answer = Answer{500, "server error\n"};
            }
            // Once a session is open, the next connection is refused: the
            // server stops listening before the client has the answer.
            if (path == "/video_file" && options_.fault == ArchiveServerOptions::Fault::ClipError)
                answer = Answer{500, "server error\n"};
            // ClipError above turns every clip answer, not-found included, into a 500; this and
            // the clip faults that follow act only on a clip that was found.
            if (path == "/video_file" && options_.fault == ArchiveServerOptions::Fault::ClipCut &&
                answer.status == 200) {
                // The whole length announced, half the body sent, then the close.
                co_await sendHalf(stream, request, std::move(answer));
                co_return;
            }
            if (path == "/video_file" && options_.fault == ArchiveServerOptions::Fault::ClipNotAvi &&
                answer.status == 200)
                answer = Answer{200, kNotAviPage, "text/html"};
            if (path == "/video_file" && answer.status == 200 &&
                (options_.fault == ArchiveServerOptions::Fault::ClipEndless ||
                 options_.fault == ArchiveServerOptions::Fault::ClipTrickle)) {
                // The clip faults end the connection after the stream, whatever the request asked
                // for.
                co_await streamClipFault(stream, request, std::move(answer));
                co_return;
            }
            // The acceptor is closed before the answer is written, so a client that gets a session
            // id cannot open another connection; this connection closes after the answer as well.
            const bool refuseNow = options_.fault == ArchiveServerOptions::Fault::RefuseAfterOpen &&
                                   (path == "/camera_V2" || path == "/live_connect") && answer.status == 200;
            if (refuseNow && acceptor_)
                acceptor_->close(ec);
            keep = co_await send(stream, request, std::move(answer)) && !refuseNow;
        }
        if (!keep)
            co_return;
    }
}

template <class Stream>
awaitable<void> ArchiveServer::streamClipFault(Stream& stream, const Request& request, Answer answer)
{
    // Chunked, so that no length tells the client where the clip ends.
    http::response<http::empty_body> res{http::status::ok, request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, answer.contentType);
    res.keep_alive(false);
    // HTTP/1.0 clients get no chunking, so their body ends only with the close.
    const bool chunked = request.version() >= 11;
    if (chunked)
        res.chunked(true);
    http::response_serializer<http::empty_body> serializer{res};
    boost::system::error_code ec;
    lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(kWriteTimeoutMs)));
    co_await http::async_write_header(stream, serializer, token(ec));
    if (ec)
        co_return;
    if (options_.fault == ArchiveServerOptions::Fault::ClipTrickle) {
        // One byte per chunk, then a pause of 100 ms that Timing does not scale; a failed write
        // ends the stream.
        for (std::size_t i = 0; i < answer.body.size(); ++i) {
            const bool written = co_await writeBody(stream, net::buffer(answer.body.data() + i, 1), chunked);
            if (!written)
                co_return;
            co_await sleep(kTrickleMs);
        }
    } else {
        bool written = co_await writeBody(stream, net::buffer(answer.body), chunked);
        // The real clip first, then 64 KiB noise blocks until a write fails, because the client
        // gave up or stopped reading for a whole write timeout.
        std::uint64_t state = 0x2545F4914F6CDD1Dull;
        while (written) {
            const std::string junk = noise(kEndlessChunk, state);
            written = co_await writeBody(stream, net::buffer(junk), chunked);
        }
        co_return;
    }
    // Only the trickle reaches this point; its last chunk tells a chunked client that the body is
    // complete.
    if (chunked)
        co_await writeBody(stream, http::make_chunk_last(), false);
}

template <class Stream>
awaitable<bool> ArchiveServer::streamFrames(Stream& stream, const Request& request,
                                            std::shared_ptr<ArchiveSession> session)
{
    const bool chunked = request.version() >= 11;
    http::response<http::empty_body> res{http::status::ok, request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "multipart/x-mixed-replace; boundary=myboundary");
    res.set(http::field::cache_control, "no-cache");
    // Without chunking, the client can only tell where the stream ends by the close, so keep-alive
    // is off.
    if (chunked)
        res.chunked(true);
    else
        res.keep_alive(false);
    http::response_serializer<http::empty_body> serializer{res};
    boost::system::error_code ec;
    lowest(stream).expires_after(std::chrono::milliseconds(ZOR::Timing::ms(kWriteTimeoutMs)));
    co_await http::async_write_header(stream, serializer, token(ec));
    if (ec)
        co_return false;

    using Clock = std::chrono::steady_clock;
    // Whether this stream takes the fault is settled when it reaches the
    // fault: a stream the client dropped before it leaves the fault to the
    // next one.
    bool faultSettled = false;
    bool faulty = false;
    bool garbage = false;
    bool noisePart = false;
    bool pauseAhead = false;
    const std::string boundary = options_.ipcamera ? "--ipcamera" : "--myboundary";
    std::size_t garbageSent = 0;
    std::uint64_t noiseState = 0x9E3779B97F4A7C15ull;
    int sent = 0;
    bool anchored = false;
    std::uint64_t anchorGeneration = 0;
    Clock::time_point anchorWall;
    std::int64_t anchorDecode = 0;
    static const std::string kLineEnd = "\r\n";
    for (;;) {
        const ArchiveSession::State state = session->state();
        // Stopped ends the stream normally. The session is shared, so a stop command sent on
        // another connection ends the stream here.
        if (state == ArchiveSession::State::Stopped)
            break;
        // Paused or not yet played: the loop watches for the client leaving, and drops the pacing
        // anchor so the pace starts again from the next part when play resumes.
        if (state != ArchiveSession::State::Playing) {
            if (peerGone(lowest(stream).socket(), tls_ != nullptr))
                co_return false;
            anchored = false;
            co_await sleep(kPollMs);
            continue;
        }
        // Settled at the part numbered faultAfter, counting from 0 on this stream. faultedStreams_
        // is shared across connections: with faultStreams 1, the first stream to reach that part
        // takes the fault and every later stream runs clean.
        if (!faultSettled && sent == options_.faultAfter) {
            faultSettled = true;
            const bool claimed = faultedStreams_ < options_.faultStreams;
            faultedStreams_ += claimed;
            const ArchiveServerOptions::Fault fault = claimed ? options_.fault : ArchiveServerOptions::Fault::None;
            faulty = fault == ArchiveServerOptions::Fault::Stall || fault == ArchiveServerOptions::Fault::CloseMidPart;
            garbage = fault == ArchiveServerOptions::Fault::Garbage;
            noisePart = fault == ArchiveServerOptions::Fault::NoisePart;
            pauseAhead = fault == ArchiveServerOptions::Fault::Pause;
        }
        if (pauseAhead && sent == options_.faultAfter) {
            // Nothing for a while, as from a camera that lost its picture;
            // then the stream goes on from where it was.
            pauseAhead = false;
            // pauseMs is not scaled by Timing. A stop during the pause ends it early, and the loop
            // then sees Stopped.
            const Clock::time_point resume = Clock::now() + std::chrono::milliseconds(options_.pauseMs);
            while (Clock::now() < resume && session->state() != ArchiveSession::State::Stopped) {
                if (peerGone(lowest(stream).socket(), tls_ != nullptr))
                    co_return false;
                co_await sleep(kPollMs);
            }
            anchored = false;
            continue;
        }
        const ArchiveSession::Next next = session->next();
        // With no part left, the end-of-file marker for next.timeMs is sent, and the stream then
        // ends as it does after a stop.
        if (!next.part) {
            const std::string end = ArchiveRecording::endOfFile(next.timeMs);
            const bool written = co_await writeBody(stream, net::buffer(end), chunked);
            if (!written)
                co_return false;
            break;
        }
        if (options_.realtime) {
            // The anchor pairs the wall clock with a part's decode time. It is taken again after a
            // pause and whenever the session's generation changes. Example: anchored at decode
            // time 1000, the part at decode time 1400 is due 400 ms after the anchor.
            if (!anchored || next.generation != anchorGeneration) {
                anchored = true;
                anchorGeneration = next.generation;
                anchorWall = Clock::now();
                anchorDecode = next.decodeMs;
            }
            const Clock::time_point due = anchorWall + std::chrono::milliseconds(next.decodeMs - anchorDecode);
            const Clock::time_point now = Clock::now();
            if (now < due) {
                // One millisecond more, so the wake-up does not fall just before the part is due;
                // 20 ms at most, so a pause or stop is seen soon.
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
                co_await sleep(std::min<long>(static_cast<long>(wait), 20));
                continue;
            }
        }
        const ArchivePart& part = *next.part;
        // From the fault on, each part slot carries the next garbage block while the session still
        // advances, so the time fields keep moving; block n stands in the slot of part faultAfter
        // + n.
        if (garbage && sent >= options_.faultAfter) {
            const std::string junk = garbageBlock(static_cast<std::size_t>(sent - options_.faultAfter), next.timeMs,
                                                  next.nextMs, part, noiseState);
            const bool written = co_await writeBody(stream, net::buffer(junk), chunked);
            if (!written)
                co_return false;
            session->advance(next);
            ++sent;
            garbageSent += junk.size();
            // After 1 MiB of garbage the socket is closed, with no final chunk.
            if (garbageSent >= kGarbageLimit) {
                lowest(stream).socket().close(ec);
                co_return false;
            }
            continue;
        }
        const std::string header =
            ArchiveRecording::header(boundary, next.timeMs, next.nextMs, part.contentType, part.payload.size());
        // Stall and CloseMidPart send the header and half the payload, so the client waits on a
        // part that never completes. CloseMidPart then closes the socket, and Stall keeps it open
        // until the client leaves.
        if (faulty && sent == options_.faultAfter) {
            const std::array<net::const_buffer, 2> half{net::buffer(header),
                                                        net::buffer(part.payload.data(), part.payload.size() / 2)};
            const bool written = co_await writeBody(stream, half, chunked);
            if (!written)
                co_return false;
            if (options_.fault == ArchiveServerOptions::Fault::CloseMidPart) {
                lowest(stream).socket().close(ec);
                co_return false;
            }
            co_await waitForClose(stream);
            co_return false;
        }
        std::string noisy;
        if (noisePart && sent == options_.faultAfter) {
            // The first 64 bytes stay, or the whole payload if it is shorter. The rest is noise of
            // the same length, so the header's Content-Length still fits.
            const std::size_t kept = std::min(kNoiseKeeps, part.payload.size());
            noisy = part.payload.substr(0, kept) + noise(part.payload.size() - kept, noiseState);
        }
        const std::array<net::const_buffer, 3> whole{net::buffer(header),
                                                     net::buffer(noisy.empty() ? part.payload : std::as_const(noisy)),
                                                     net::buffer(kLineEnd)};
        const bool written = co_await writeBody(stream, whole, chunked);
        if (!written)
            co_return false;
        session->advance(next);
        ++sent;
    }
    // Without chunking the body can only end with the close, so the connection is not kept.
    if (!chunked)
        co_return false;
    const bool ended = co_await writeBody(stream, http::make_chunk_last(), false);
    if (!ended)
        co_return false;
    // After the last chunk, the connection stays open if the request asked for keep-alive.
    co_return request.keep_alive();
}

std::string ArchiveServer::newId()
{
    // 16 bytes make a 32-character lower-case hex id.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Never the same id twice even without the random source.
        const std::uint64_t n = ++idCounter_;
        // The counter's bytes repeat in two halves and are xored with the salt. With n = 1, bytes
        // 0 and 8 are 1 xor the salt's first byte, and every other byte is the salt byte at its
        // position.
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>((n >> (8 * (i % 8))) ^ static_cast<unsigned char>(idSalt_[i % 8]));
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

// Eviction goes oldest first, by order of opening. An evicted session's stream, if any, keeps its
// own shared pointer and carries on.
void ArchiveServer::remember(const std::shared_ptr<ArchiveSession>& session)
{
    // Clients never close their sessions: forget the oldest beyond the cap.
    while (sessions_.size() >= kMaxSessions && !sessionOrder_.empty()) {
        sessions_.erase(sessionOrder_.front());
        sessionOrder_.pop_front();
    }
    sessions_[session->id()] = session;
    sessionOrder_.push_back(session->id());
}

std::shared_ptr<ArchiveSession> ArchiveServer::find(const RequestQuery& query, bool live) const
{
    // Looks up the "id" query value. A session of the other kind answers as unknown.
    auto it = sessions_.find(query.get("id", ""));
    if (it == sessions_.end() || it->second->live() != live)
        return nullptr;
    return it->second;
}

ArchiveServer::Answer ArchiveServer::open(const RequestQuery& query, bool live)
{
    // With the Status open answer, no recording is loaded and no session is made; the configured
    // status is returned as it is.
    if (options_.openAnswer == ArchiveServerOptions::OpenAnswer::Status)
        return Answer{static_cast<unsigned>(options_.openStatus), "session refused\n"};
    auto recording = library_.load({query.get("camname", ""), query.get("compname", "")});
    if (!recording)
        return Answer{404, "no recording\n"};
    // A live session runs on the wall clock; an archive recording starts at
    // the fixed start, else at the start the client asked for.
    std::optional<std::int64_t> start = live ? std::nullopt : options_.recordingStartMs;
    // An archive start that is missing or does not parse leaves start empty, and the session then
    // starts at the current time.
    if (!start && !live)
        start = ArchiveServerOptions::parseTime(query.get("start", ""));
    auto session = std::make_shared<ArchiveSession>(newId(), live, recording, start ? *start : nowMs());
    switch (options_.openAnswer) {
    // The session is made but never remembered, so no later request can use its id.
    case ArchiveServerOptions::OpenAnswer::Empty:
        return Answer{200, ""};
    case ArchiveServerOptions::OpenAnswer::CrLf:
        remember(session);
        // The same id as the default answer, followed by CRLF.
        return Answer{200, session->id() + "\r\n"};
    default:
        remember(session);
        return Answer{200, session->id()};
    }
}

ArchiveServer::Answer ArchiveServer::command(const RequestQuery& query, bool live, const std::string& name)
{
    std::shared_ptr<ArchiveSession> session = find(query, live);
    if (!session)
        return Answer{404, "unknown session\n"};
    if (name == "seek") {
        // A missing or unparsable next gives 400 and leaves the session where it was.
        const std::optional<std::int64_t> next = ArchiveServerOptions::parseTime(query.get("next", ""));
        if (!next)
            return Answer{400, "bad time\n"};
        session->seek(*next);
    } else if (name == "play")
        session->play();
    else if (name == "pause")
        session->pause();
    else if (name == "stop") {
        // Stopping marks the session Stopped for any stream still sending it. Removing it from the
        // map and from the open order keeps remember's cap counting only live sessions.
        session->stop();
        sessions_.erase(session->id());
        std::erase(sessionOrder_, session->id());
    }
    return Answer{200, ""};
}

ArchiveServer::Answer ArchiveServer::clip(const RequestQuery& query)
{
    const std::string path = library_.find({query.get("camname", ""), query.get("compname", "")});
    if (path.empty())
        return Answer{404, "no recording\n"};
    const std::optional<std::int64_t> start = ArchiveServerOptions::parseTime(query.get("start", ""));
    const std::optional<std::int64_t> stop = ArchiveServerOptions::parseTime(query.get("stop", ""));
    // Offsets run from the fixed recording start. Without one they run from the requested start,
    // so from is 0, and without either they run from 0. Example: fixed start T, with start T+10000
    // and stop T+20000, gives from 10000 and to 20000.
    const std::int64_t origin = options_.recordingStartMs ? *options_.recordingStartMs : start ? *start : 0;
    const std::int64_t from = start ? *start - origin : 0;
    // With no stop, the clip has no upper bound.
    const std::int64_t to = stop ? *stop - origin : std::numeric_limits<std::int64_t>::max();
    return Answer{200, ArchiveRecording::clip(path, from, to), "video/x-msvideo"};
}
