#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>  // before Asio's awaitable, which uses std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "ArchiveServerOptions.h"
#include "ArchiveSession.h"
#include "HttpAuthenticator.h"
#include "RecordingLibrary.h"
#include "RequestLog.h"
#include "RequestQuery.h"

// The stand-in archive server: answers the archive server's HTTP requests
// (session open, seek, play, pause, stop, frame streams, live sessions and
// clips) from recordings made by the ffmpeg tool. One thread runs every
// connection; SIGINT or SIGTERM ends run().
class ArchiveServer {
public:
    static constexpr std::size_t kMaxConnections = 256;
    static constexpr std::size_t kMaxSessions = 1024;
    static constexpr std::size_t kHeaderLimit = 8192;
    static constexpr std::size_t kBodyLimit = 65536;

    // Binds the port; throws std::runtime_error when it cannot.
    explicit ArchiveServer(const ArchiveServerOptions& options);
    ~ArchiveServer();
    ArchiveServer(const ArchiveServer&) = delete;
    ArchiveServer& operator=(const ArchiveServer&) = delete;

    std::string address() const;  // host:port
    // Serves until SIGINT or SIGTERM; returns the process exit status.
    int run();

    using Request = boost::beast::http::request<boost::beast::http::string_body>;

private:
    struct Answer {
        unsigned status = 200;
        std::string body;
        std::string contentType = "text/plain";
    };

    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
    // The answer with its whole length announced and only the first half of
    // its body sent; the connection then closes.
    template <class Stream>
    boost::asio::awaitable<void> sendHalf(Stream& stream, const Request& request, Answer answer);
    template <class Stream>
    boost::asio::awaitable<void> serveRequests(Stream& stream);
    template <class Stream>
    boost::asio::awaitable<bool> send(Stream& stream, const Request& request, Answer answer,
                                      std::string authenticate = std::string());
    template <class Stream>
    boost::asio::awaitable<bool> streamFrames(Stream& stream, const Request& request,
                                              std::shared_ptr<ArchiveSession> session);
    // A clip's answer that never ends well: its body, then noise without end
    // (--fault clip-endless), or its body one byte at a time (clip-trickle);
    // until the client leaves.
    template <class Stream>
    boost::asio::awaitable<void> streamClipFault(Stream& stream, const Request& request, Answer answer);
    template <class Stream>
    boost::asio::awaitable<void> waitForClose(Stream& stream);
    boost::asio::awaitable<void> sleep(long ms);
    // Milliseconds the answer to a request for path waits (--delay).
    long delayOf(const std::string& path) const;

    Answer open(const RequestQuery& query, bool live);
    Answer command(const RequestQuery& query, bool live, const std::string& name);
    Answer clip(const RequestQuery& query);
    std::shared_ptr<ArchiveSession> find(const RequestQuery& query, bool live) const;
    std::string newId();
    void remember(const std::shared_ptr<ArchiveSession>& session);

    ArchiveServerOptions options_;
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::unique_ptr<boost::asio::ip::tcp::socket> refused_;  // bound, never listening
    std::unique_ptr<boost::asio::signal_set> signals_;
    RequestLog log_;
    HttpAuthenticator auth_;
    RecordingLibrary library_;
    std::map<std::string, std::shared_ptr<ArchiveSession>> sessions_;
    std::deque<std::string> sessionOrder_;
    std::size_t connections_ = 0;
    int faultedStreams_ = 0;  // frame streams that reached the fault, for --fault-streams
    std::uint64_t idCounter_ = 0;
    std::string idSalt_;
    unsigned short port_ = 0;
};
