#pragma once
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "HolderFixture.h"
#include "RecordingServer.h"
#include "RecordingSink.h"
#include "SessionRequests.h"
#include "WindowBuffer.h"

// One archive-server session (Camera, for a holder of camera type Type) on a
// server, feeding a window buffer whose frames go to a recording sink.
template <class Camera, int Type>
struct ServerSession {
    explicit ServerSession(int port)
    {
        HolderSetup shape;
        shape.type = Type;
        shape.adminPort = port;
        holder = shape.created();
        camera.reset(new Camera(holder, false, ""));
        camera->ResetStopSignals();
        buffer.reset(new WindowBuffer(1 << 20, 1 << 20));
        buffer->setFrameSink(sink);
    }
    // The prefix of the session's command requests.
    static std::string prefix() { return Type == 2 ? "live_" : "camera_"; }
    std::string line(const std::string& path) const { return "GET /" + path + " HTTP/1.1"; }
    std::string command(const std::string& name) const { return line(prefix() + name + "?id=" + camera->sessionId()); }

    HolderPtr holder;
    boost::shared_ptr<Camera> camera;
    boost::shared_ptr<RecordingSink> sink = boost::make_shared<RecordingSink>();
    boost::shared_ptr<WindowBuffer> buffer;
};

// One operation in one command state: the state it leaves, the request it
// sends and what GetFrames answers.
struct StateRow {
    enum Op { SEEK, PLAY, PAUSE, STOP, FRAMES };
    int from;
    Op op;
    int to;
    const char* sent;  // the command request sent, "%" for the session id; "" for none; "?" sent or not
    int result;        // of GetFrames
};

// Runs each row on a new session connected to the server (unless it starts
// in state 0) with its stop signal stopped, and checks what it did.
template <class Session>
void expectStateRows(const RecordingServer& server, const std::vector<StateRow>& rows)
{
    const boost::posix_time::ptime position = boost::posix_time::time_from_string("2012-03-04 05:07:00");
    const char* names[] = {"Seek", "Play", "Pause", "Stop", "GetFrames"};
    for (const StateRow& row : rows) {
        SCOPED_TRACE(std::string(names[row.op]) + " in state " + std::to_string(row.from));
        Session s(server.port());
        if (row.from != 0) {
            ASSERT_TRUE(s.camera->Connect(s.buffer));
            s.camera->SetState(row.from);
        }
        s.camera->stopSignal()->Stop();
        const std::size_t before = server.lines().size();
        int result = 0;
        switch (row.op) {
        case StateRow::SEEK: s.camera->Seek(position); break;
        case StateRow::PLAY: s.camera->Play(); break;
        case StateRow::PAUSE: s.camera->Pause(); break;
        case StateRow::STOP: EXPECT_EQ(s.camera->Stop(), -1); break;
        case StateRow::FRAMES: result = s.camera->GetFrames(); break;
        }
        EXPECT_EQ(s.camera->GetState(), row.to);
        EXPECT_EQ(result, row.result);
        ASSERT_TRUE(SessionRequests::ended());
        const std::vector<std::string> sent = SessionRequests::since(server.lines(), before);
        std::string expected = row.sent;
        if (expected == "?") {
            EXPECT_TRUE(sent.empty() || sent == std::vector<std::string>{s.command("getFrames")});
        } else if (expected.empty()) {
            EXPECT_TRUE(sent.empty()) << sent.front();
        } else {
            expected.replace(expected.find('%'), 1, s.camera->sessionId());
            EXPECT_EQ(sent, std::vector<std::string>{s.line(Session::prefix() + expected)});
        }
        // Play readies the stop signal for the requests; Stop stops it.
        if (row.op == StateRow::PLAY) {
            EXPECT_EQ(s.camera->stopSignal()->isRunning(), row.from != 5);
        }
        if (row.op == StateRow::STOP) {
            EXPECT_EQ(s.camera->stopSignal()->getState(), STOP_REQUESTED);
        }
    }
}
