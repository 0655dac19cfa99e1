/*
 * Serves configured HTTP answers through a LoopbackPeer whose request callback is answer. It picks
 * the target's next answer under the mutex, then writes the head and the body outside it, so
 * configuration calls from the test never wait on a slow or stalled answer. Each target keeps a
 * count that advances once per request served from its list.
 */
#include "CameraStandIn.h"

#include <algorithm>

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    // Each pass turns three bytes into four characters of six bits each. A remainder of one or two
    // bytes is padded with '=', so "a:b" gives four characters and "ab" gives three characters
    // plus one '='.
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
                           static_cast<unsigned char>(text[i + 2]);
        out += {kBase64[v >> 18 & 63], kBase64[v >> 12 & 63], kBase64[v >> 6 & 63], kBase64[v & 63]};
    }
    if (i + 1 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16;
        out += {kBase64[v >> 18 & 63], kBase64[v >> 12 & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
        out += {kBase64[v >> 18 & 63], kBase64[v >> 12 & 63], kBase64[v >> 6 & 63], '='};
    }
    return out;
}

}  // namespace

// peer_ is the last member, so it is built after, and destroyed before, the maps and mutex its
// callback uses.
CameraStandIn::CameraStandIn()
    : peer_([this](const LoopbackPeer::Request& request, LoopbackPeer::Writer& writer) { answer(request, writer); })
{
}

void CameraStandIn::serve(const std::string& target, const Answer& answer)
{
    serveInTurn(target, {answer});
}

void CameraStandIn::serveInTurn(const std::string& target, const std::vector<Answer>& answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[target] = answers;
    // Resetting the count means a new list is served from its first answer.
    sent_[target] = 0;
}

void CameraStandIn::requireLogin(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(mutex_);
    login_ = "Basic " + base64(user + ":" + password);
}

std::vector<std::string> CameraStandIn::targets() const
{
    std::vector<std::string> out;
    for (const LoopbackPeer::Request& r : requests())
        out.push_back(targetOf(r.line));
    return out;
}

std::string CameraStandIn::targetOf(const std::string& line)
{
    const std::size_t start = line.find(' ');
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = line.find(' ', start + 1);
    // For "GET /a?b HTTP/1.1", start is 3 and end is 8, so the four characters from 4 are taken. A
    // line without a second space yields the rest of the line, and one without any space yields an
    // empty target.
    return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

CameraStandIn::Answer CameraStandIn::multipart(const std::string& body, std::size_t piece, int pauseMs, bool stallAfter)
{
    Answer a;
    a.contentType = "multipart/x-mixed-replace;boundary=ffmpeg";
    a.body = body;
    a.declareLength = false;
    a.piece = piece;
    a.pauseMs = pauseMs;
    a.stallAfter = stallAfter;
    return a;
}

void CameraStandIn::answer(const LoopbackPeer::Request& request, LoopbackPeer::Writer& writer)
{
    Answer a;
    std::string login;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        login = login_;
        const std::string target = targetOf(request.line);
        auto found = answers_.find(target);
        // An unknown target gets 404 before the login is checked, so it needs no credentials.
        if (found == answers_.end() || found->second.empty()) {
            writer.write(LoopbackPeer::answer(404, "not found"));
            return;
        }
        if (!login.empty() && request.header("Authorization") != login) {
            writer.write(LoopbackPeer::answer(401, "", "WWW-Authenticate: Basic realm=\"camera\"\r\n"));
            return;
        }
        std::size_t& sent = sent_[target];
        // The last answer repeats: with three answers, the fifth request finds sent at 4 and takes
        // index 2.
        a = found->second[std::min(sent, found->second.size() - 1)];
        ++sent;
    }
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Status\r\nContent-Type: " + a.contentType + "\r\n";
    if (a.declareLength)
        head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!writer.write(head))
        return;
    // A piece of 0 means the whole body in one write. A 10-byte body in pieces of 4 goes out as 4,
    // 4 and 2 bytes, with a pause after each, the last included.
    const std::size_t piece = a.piece > 0 ? a.piece : std::max<std::size_t>(a.body.size(), 1);
    for (std::size_t at = 0; at < a.body.size(); at += piece) {
        if (!writer.write(a.body.substr(at, piece)))
            return;
        if (a.pauseMs > 0)
            writer.pause(a.pauseMs);
    }
    // A stalled camera holds the connection until the stand-in ends.
    while (a.stallAfter && !writer.stopping() && !writer.clientGone())
        writer.pause(20);
}
