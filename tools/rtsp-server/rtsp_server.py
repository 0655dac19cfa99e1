#!/usr/bin/python3
"""A camera stand-in for the RTSP client's tests: GStreamer's RTSP server on
127.0.0.1 with one mount per kind of stream.

Recordings (Matroska, video only): --h264, --h264-slices (four slices a
picture), --h264-short (a few seconds), --mpeg4 and --mjpeg; each is needed
only for the mounts that serve it (a mount without its recording is not
served). One ffmpeg line makes each, for example:
  ffmpeg -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 -c:v libx264 -pix_fmt yuv420p -bf 0 h264.mkv
  ffmpeg -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 -c:v libx264 -pix_fmt yuv420p -bf 0 -x264-params slices=4 slices.mkv
  ffmpeg -f lavfi -i testsrc2=size=640x360:rate=25 -t 5 -c:v libx264 -pix_fmt yuv420p -bf 0 short.mkv
  ffmpeg -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 -c:v mpeg4 -q:v 4 mpeg4.mkv
  ffmpeg -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 -c:v mjpeg -q:v 4 -pix_fmt yuvj420p mjpeg.mkv
Mounts:
  /h264          H.264, one slice a picture     /h264-slices  four slices a picture
  /mpeg4         MPEG-4 Part 2, configuration in the session description
  /jpeg          JPEG over RTP
  /h264-pcmu     H.264 with G.711 mu-law        /h264-g726    H.264 with G.726 (32 kbit/s)
  /h264-aac      H.264 with AAC
  /silent        H.264 that stops sending after --silent-after seconds (the
                 session stays open)
  /ends          a short H.264 recording, after which the server ends the stream
The camera makes' own paths serve the same streams: /stream1, /stream2,
/Ch1, /Ch3 (channel streams), /h264_2, /video0, /video0s (H.264), /CH000.sdp
(H.264), /live/1.stream (a stream server's application and stream),
/video0+audio1 and /img/media.sav (H.264 with G.726).
Both UDP and TCP transports are offered. With --shared every client of a
mount receives the one stream that mount sends (the first client starts it).
--auth basic or digest asks every
client for --user and --password.

Prints "READY <port>" once it serves, then one line per request it answers:
"REQUEST <method>" (and "TEARDOWN" for a teardown), then "PATH <method> <path>"
with the path the request named; "ASKED DESCRIBE <path>" comes before the
login is checked. Ends on SIGTERM.
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

AUDIO = {
    # Eight kHz mono tones: what a camera's microphone sends.
    "pcmu": "mulawenc ! rtppcmupay name=pay1",
    "g726": "avenc_g726 bitrate=32000 ! rtpg726pay name=pay1",
    "aac": "avenc_aac ! aacparse ! rtpmp4gpay name=pay1",
}


def video(path, tail="", parse="h264parse", pay="rtph264pay name=pay0 pt=96"):
    return f"filesrc location={path} ! matroskademux ! {parse} {tail} ! {pay}"


RECORDING_OF = {
    # The recording each mount serves (audio mounts serve --h264's video).
    "/h264": "h264",
    "/h264-slices": "h264_slices",
    "/mpeg4": "mpeg4",
    "/jpeg": "mjpeg",
    "/silent": "h264",
    "/ends": "h264_short",
}


def launch_lines(args):
    lines = {
        "/h264": video(args.h264),
        "/h264-slices": video(args.h264_slices),
        "/mpeg4": video(args.mpeg4, parse="mpeg4videoparse", pay="rtpmp4vpay name=pay0 pt=96"),
        # Payloaded JPEG carries the standard Huffman tables only: the
        # pictures are encoded again with them.
        "/jpeg": video(args.mjpeg, parse="jpegdec ! jpegenc", pay="rtpjpegpay name=pay0"),
        "/silent": video(args.h264, tail="! valve name=silence"),
        "/ends": video(args.h264_short),
    }
    # The tone is a live source, as a camera's microphone is: a client that
    # sets up the video alone (no sound wanted) still gets its pictures.
    for name, chain in AUDIO.items():
        lines["/h264-" + name] = (
            video(args.h264)
            + " audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=160"
            + " ! audio/x-raw,rate=8000,channels=1 ! audioconvert ! "
            + chain
        )
    # The camera makes' paths, each serving one of the mounts above.
    for path, same in MAKE_PATHS.items():
        lines[path] = lines[same]
    # Only the mounts whose recording was given.
    def given(path):
        base = MAKE_PATHS.get(path, path)
        return getattr(args, RECORDING_OF.get(base, "h264")) is not None

    return {path: line for path, line in lines.items() if given(path)}


MAKE_PATHS = {
    "/stream1": "/h264",
    "/stream2": "/h264",
    "/Ch1": "/h264",
    "/Ch3": "/h264",
    "/h264_2": "/h264",
    "/video0": "/h264",
    "/video0s": "/h264",
    "/CH000.sdp": "/h264",
    "/live/1.stream": "/h264",
    "/video0+audio1": "/h264-g726",
    "/img/media.sav": "/h264-g726",
}


class Server:
    def __init__(self, args):
        self.args = args
        self.server = GstRtspServer.RTSPServer()
        self.server.set_address("127.0.0.1")
        self.server.set_service(str(args.port))
        mounts = self.server.get_mount_points()
        for path, line in launch_lines(args).items():
            factory = GstRtspServer.RTSPMediaFactory()
            factory.set_launch("( " + line + " )")
            factory.set_shared(args.shared)
            if path == "/silent":
                factory.connect("media-configure", self.on_silent_media)
            mounts.add_factory(path, factory)
        if args.auth != "none":
            self.server.set_auth(self.make_auth(args))
        self.server.connect("client-connected", self.on_client)

    def make_auth(self, args):
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        if args.auth == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        permissions = Gst.Structure.new_from_string(
            "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
        )
        mounts = self.server.get_mount_points()
        for path in launch_lines(args):
            factory = mounts.match(path)[0]
            factory.add_role_from_structure(permissions)
        return auth

    def on_silent_media(self, factory, media):
        valve = media.get_element().get_by_name("silence")
        GLib.timeout_add(int(self.args.silent_after * 1000), lambda: valve.set_property("drop", True) and False)

    def on_client(self, server, client):
        for name in ("options", "describe", "setup", "play", "get-parameter"):
            client.connect(name + "-request", self.on_request, name.upper().replace("-", "_"))
        client.connect("teardown-request", self.on_request, "TEARDOWN")
        # Before the login is checked: a refused DESCRIBE is reported too.
        client.connect("pre-describe-request", self.on_pre_describe)

    @staticmethod
    def on_pre_describe(client, context):
        if context.uri is not None:
            print("ASKED DESCRIBE %s" % context.uri.abspath, flush=True)
        return GstRtsp.RTSPStatusCode.OK

    @staticmethod
    def on_request(client, context, method):
        print("REQUEST " + method, flush=True)
        if method == "TEARDOWN":
            print("TEARDOWN", flush=True)
        if context.uri is not None:
            print("PATH %s %s" % (method, context.uri.abspath), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port to serve on; 0 picks a free one (see READY)")
    recordings = {
        "h264": "H.264, one slice a picture: /h264, its audio mounts, /silent and the makes' paths",
        "h264-slices": "H.264 with several slices a picture: /h264-slices",
        "h264-short": "a few seconds of H.264: /ends",
        "mpeg4": "MPEG-4 Part 2: /mpeg4",
        "mjpeg": "JPEG pictures: /jpeg",
    }
    for kind, text in recordings.items():
        parser.add_argument("--" + kind, metavar="FILE.mkv", help=text)
    parser.add_argument("--auth", choices=("none", "basic", "digest"), default="none",
                        help="ask every client to log in (default: none)")
    parser.add_argument("--user", default="", help="the login's user name")
    parser.add_argument("--password", default="", help="the login's password")
    parser.add_argument("--silent-after", type=float, default=1.0, metavar="SECONDS",
                        help="/silent stops sending after this long (default 1)")
    parser.add_argument("--shared", action="store_true",
                        help="every client of a mount receives the one stream it sends")
    args = parser.parse_args()
    if not any(getattr(args, kind.replace("-", "_")) for kind in recordings):
        parser.error("give at least one recording")

    Gst.init(None)
    server = Server(args)
    loop = GLib.MainLoop()
    if server.server.attach(None) == 0:
        print("FAILED to listen", flush=True)
        return 1
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("READY %d" % server.server.get_bound_port(), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
