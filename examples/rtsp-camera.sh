#!/usr/bin/env bash
# A live RTSP camera: the RTSP camera stand-in serves an H.264 recording on
# a Pelco camera's path (/stream1), and the page plays it live.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-8554}
dir=build/examples/rtsp
mkdir -p "$dir"
[ -f "$dir/camera.mkv" ] || ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -bf 0 "$dir/camera.mkv"
tools/rtsp-server/rtsp_server.py --port "$PORT" --h264 "$dir/camera.mkv" > "$dir/camera.out" &
peer=$!
trap 'kill $peer' EXIT
for _ in $(seq 100); do grep -q READY "$dir/camera.out" && break; sleep 0.1; done

# Type 10001 asks rtsp://HOST:h264_port/stream1; a real camera takes its own
# address, port and login: url=192.0.2.10&h264_port=554&username=admin&password=...
build/host/lumorra-host \
    "SRC=compname=site1&camsite=site&camname=door&type=10001&url=127.0.0.1&codec=H264&h264_port=$PORT" \
    width=640 height=360 codec=H264 mode=live disconnectnotify=enable \
    --call Start --call Play --call "wait 8" --call Stop
