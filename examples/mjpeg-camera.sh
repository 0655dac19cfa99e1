#!/usr/bin/env bash
# A live HTTP MJPEG camera: ffmpeg's own server sends a multipart JPEG
# stream on a Zavio camera's path (/video.mjpg), and the page plays it live.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-8090}
dir=build/examples/mjpeg
mkdir -p "$dir"
ffmpeg -nostdin -v error -re -f lavfi -i testsrc2=size=640x360:rate=25 -t 30 \
    -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f mpjpeg -listen 1 "http://127.0.0.1:$PORT/video.mjpg" &
peer=$!
trap 'kill $peer 2>/dev/null || true' EXIT
# ffmpeg serves one client: wait until it listens without connecting.
for _ in $(seq 100); do ss -Hltn "sport = :$PORT" | grep -q . && break; sleep 0.1; done

# Type 3001 asks http://HOST:mjpeg_port/video.mjpg. A live page's Play
# starts the stream itself; Start before it would connect twice, and this
# stand-in serves only the first connection.
build/host/lumorra-host \
    "SRC=compname=site1&camsite=site&camname=yard&type=3001&url=127.0.0.1&codec=MJPEG&mjpeg_port=$PORT" \
    width=640 height=360 codec=MJPEG mode=live \
    --call Play --call "wait 8" --call Stop
