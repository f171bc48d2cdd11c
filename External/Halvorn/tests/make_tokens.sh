#!/usr/bin/env bash
# Makes the tests' SoftHSM2 tokens in folder $1 (its softhsm2.conf is what
# SOFTHSM2_CONF must name):
#   "卡一"   PIN 1234: "Key A", RSA 2048, 32-byte id 01..20;
#            "Key B", RSA 1024, id 07
#   "Card 2" PIN 5678: "Shared", the RSA 1024 key of shared.pem, id a1;
#            "Twin", a public key alone, id 0b
#   "Card 3" PIN 5678: "Shared", the same key, id a2; "Twin" again, id 0b
#            (two keys share it, so it names none); "Long", a public key
#            with a 33-byte id
#   "nopin"  no user PIN: "Public only", a public key alone, id 09
set -euo pipefail
dir=$1
module=/usr/lib/softhsm/libsofthsm2.so
mkdir -p "$dir/tokens"
cat >"$dir/softhsm2.conf" <<CONF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
export SOFTHSM2_CONF=$dir/softhsm2.conf

p11() { pkcs11-tool --module "$module" "$@" >/dev/null 2>&1; }
token() { softhsm2-util --init-token --free --label "$1" --so-pin 87654321 --pin "$2" >/dev/null; }

token "卡一" 1234
p11 --token-label "卡一" --login --pin 1234 --keypairgen --key-type rsa:2048 \
    --id 0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20 --label "Key A"
p11 --token-label "卡一" --login --pin 1234 --keypairgen --key-type rsa:1024 --id 07 --label "Key B"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$dir/shared.pem" 2>/dev/null
openssl pkey -in "$dir/shared.pem" -outform DER -out "$dir/shared.der"
openssl pkey -in "$dir/shared.pem" -pubout -outform DER -out "$dir/shared.pub.der"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null |
    openssl pkey -pubout -outform DER -out "$dir/other.pub.der"

for card in "Card 2:a1" "Card 3:a2"; do
    label=${card%:*} id=${card#*:}
    token "$label" 5678
    p11 --token-label "$label" --login --pin 5678 --write-object "$dir/shared.der" --type privkey --id "$id" --label Shared
    p11 --token-label "$label" --login --pin 5678 --write-object "$dir/shared.pub.der" --type pubkey --id "$id" --label Shared
    p11 --token-label "$label" --login --pin 5678 --write-object "$dir/other.pub.der" --type pubkey --id 0b --label Twin
done
p11 --token-label "Card 3" --login --pin 5678 --write-object "$dir/other.pub.der" --type pubkey \
    --id 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20 --label Long

softhsm2-util --init-token --free --label nopin --so-pin 87654321 --pin 0000 >/dev/null
# A token whose user PIN was never set: initialised again without one.
slot=$(softhsm2-util --show-slots | awk '/^Slot /{s=$2} /Label: *nopin/{print s}')
pkcs11-tool --module "$module" --slot "$slot" --init-token --label nopin --so-pin 87654321 >/dev/null 2>&1
p11 --token-label nopin --write-object "$dir/other.pub.der" --type pubkey --id 09 --label "Public only"
