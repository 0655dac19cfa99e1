#!/usr/bin/env bash
# An archive recording over HTTPS: the plug-in trusts the certificate
# authorities in "ca-bundle.crt" beside its library (npLumorra.so), and checks
# the server's name against its certificate.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-8443}
dir=build/examples/https
mkdir -p "$dir/recordings" "$dir/plugin"
[ -f "$dir/recordings/lobby.mkv" ] || ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 60 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -bf 2 "$dir/recordings/lobby.mkv"
# A test authority and a certificate for 127.0.0.1; a real server's own
# authority goes into ca-bundle.crt the same way.
tools/archive-server/make-test-ca.sh "$dir/certs"
cp build/src/plugin/npLumorra.so "$dir/certs/ca-bundle.crt" "$dir/plugin/"
build/tools/archive-server/lumorra-archive-server --port "$PORT" --recordings "$dir/recordings" --quiet \
    --tls-cert "$dir/certs/server.crt" --tls-key "$dir/certs/server.key" > "$dir/server.out" &
peer=$!
trap 'kill $peer' EXIT
for _ in $(seq 100); do grep -q listening "$dir/server.out" && break; sleep 0.1; done

build/host/lumorra-host --plugin "$dir/plugin/npLumorra.so" \
    "SRC=compname=site1&camsite=site&camname=lobby&type=0&url=127.0.0.1&codec=H264&admin_port=$PORT&h264_port=$PORT&ssl=true&starttime=2024-01-01T00:00:00" \
    width=640 height=360 codec=H264 mode=archive \
    --call Start --call Play --call "wait 5" --call Stop
