#!/bin/sh
# Makes the self-signed certificate of the local test platform:
#   make_cert.sh OUTDIR  ->  OUTDIR/cert.pem and OUTDIR/key.pem
# valid 30 days for 127.0.0.1, 127.0.0.2 and localhost. Test use only.
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 64
fi
outdir=$1
mkdir -p "$outdir"

# Written next to the final names and moved into place, so that a reader never sees half a
# certificate and parallel callers do not disturb each other.
tmp_key=$(mktemp "$outdir/.key.XXXXXX")
tmp_cert=$(mktemp "$outdir/.cert.XXXXXX")
trap 'rm -f "$tmp_key" "$tmp_cert"' EXIT INT TERM

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$tmp_key" -out "$tmp_cert" -days 30 \
    -subj "/CN=Zorva local test platform" \
    -addext "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" \
    -addext "extendedKeyUsage=serverAuth" 2>/dev/null

chmod 0600 "$tmp_key"
chmod 0644 "$tmp_cert"
mv -f "$tmp_key" "$outdir/key.pem"
mv -f "$tmp_cert" "$outdir/cert.pem"
