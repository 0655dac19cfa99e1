#!/usr/bin/env bash
# Live pictures through the archive server: type 2 asks the stand-in archive
# server for the camera's live stream (live_connect, live_getFrames).
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-8081}
dir=build/examples/live
mkdir -p "$dir/recordings"
[ -f "$dir/recordings/gate.mkv" ] || ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -bf 0 "$dir/recordings/gate.mkv"
build/tools/archive-server/lumorra-archive-server --port "$PORT" --recordings "$dir/recordings" --quiet \
    > "$dir/server.out" &
peer=$!
trap 'kill $peer' EXIT
for _ in $(seq 100); do grep -q listening "$dir/server.out" && break; sleep 0.1; done

build/host/lumorra-host \
    "SRC=compname=site1&camsite=site&camname=gate&type=2&url=127.0.0.1&codec=H264&admin_port=$PORT&h264_port=$PORT" \
    width=640 height=360 codec=H264 mode=live \
    --call Start --call Play --call "wait 8" --call Stop
