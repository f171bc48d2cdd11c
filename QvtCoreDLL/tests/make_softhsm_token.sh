#!/usr/bin/env bash
# Makes a SoftHSM2 token for the analyst's public-key tests in folder $1: its
# configuration ($1/softhsm2.conf, for SOFTHSM2_CONF), a token labelled
# "analyst" with user PIN $2, and on it an RSA 2048 key pair whose CKA_ID is
# the 32 bytes of hex $3.
set -euo pipefail
folder=$1 pin=$2 id=$3
module=/usr/lib/softhsm/libsofthsm2.so
mkdir -p "$folder/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$folder/tokens" \
  > "$folder/softhsm2.conf"
export SOFTHSM2_CONF=$folder/softhsm2.conf
softhsm2-util --init-token --free --label analyst --so-pin 87654321 --pin "$pin" >/dev/null
pkcs11-tool --module "$module" --token-label analyst --login --pin "$pin" \
  --keypairgen --key-type rsa:2048 --id "$id" --label "analyst key" >/dev/null
