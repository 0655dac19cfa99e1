#!/usr/bin/env bash
# An archive recording from the stand-in archive server: start, play, pause,
# step both ways, play backward, four times faster, then seek.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-8080}
dir=build/examples/archive
mkdir -p "$dir/recordings"
# A minute of video, named after the camera (camname=lobby).
[ -f "$dir/recordings/lobby.mkv" ] || ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -bf 2 "$dir/recordings/lobby.mkv"
build/tools/archive-server/lumorra-archive-server --port "$PORT" --recordings "$dir/recordings" --quiet \
    > "$dir/server.out" &
peer=$!
trap 'kill $peer' EXIT
for _ in $(seq 100); do grep -q listening "$dir/server.out" && break; sleep 0.1; done

build/host/lumorra-host \
    "SRC=compname=site1&camsite=site&camname=lobby&type=0&url=127.0.0.1&codec=H264&admin_port=$PORT&h264_port=$PORT&starttime=2024-01-01T00:00:00" \
    width=640 height=360 codec=H264 mode=archive \
    --call Start --call Play --call "wait 3" \
    --call Pause --call "Step 1" --call "Step 1" --call "Step 5" --call "wait 1" \
    --call "SetDirection 5" --call Play --call "wait 2" \
    --call "SetDirection 1" --call "SetSpeed 4" --call "wait 2" \
    --call "SetSpeed 1" --call "Seek 40" --call Play --call "wait 3" --call Stop
