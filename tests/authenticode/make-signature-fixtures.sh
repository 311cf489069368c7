#!/bin/sh
# Builds the signature test fixtures in OUTDIR: a throwaway PKI (trusted root, intermediate,
# untrusted root, timestamping authority), PE images and shell scripts signed with osslsigncode
# by signers with one defect each, damaged and tampered copies, and the peer's verdict on every
# file (osslsigncode verify with the same anchors) in OUTDIR/peer.txt as "NAME EXIT" lines.
#   make-signature-fixtures.sh OUTDIR PE_WRITER
# PE_WRITER is the vq_make_test_pe program.
set -eu
out=$1
pe_writer=$2
mkdir -p "$out"
cd "$out"

cat > ca.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
default_ca = tca
[tca]
database = index.txt
new_certs_dir = .
rand_serial = yes
default_md = sha256
policy = cn_only
unique_subject = no
[cn_only]
commonName = supplied
[root_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[any_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
: > index.txt

ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
ago() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
# Roots (valid from a month ago, so the timestamped row can be checked in the past): "trusted"
# goes into the anchor file, "other" never does.
root() {  # root NAME KEYOPTIONS
  openssl req -new $2 -nodes -config ca.cnf -subj "/CN=Test $1 root" -keyout "$1-ca.key" -out "$1-ca.csr" 2>/dev/null
  openssl ca -batch -notext -selfsign -config ca.cnf -extensions root_ext -keyfile "$1-ca.key" -in "$1-ca.csr" \
    -startdate "$(ago '-30 days')" -enddate "$(ago '+3650 days')" -out "$1-ca.pem" 2>/dev/null
}
root trusted "-newkey rsa:2048"
root other "$ec"
cp trusted-ca.pem anchors.pem

# issue NAME ISSUER EXTENSIONS KEYTYPE [openssl ca validity arguments...]
issue() {
  n=$1 i=$2 x=$3 k=$4
  shift 4
  if [ "$k" = rsa ]; then kopt="-newkey rsa:2048"; else kopt=$ec; fi
  openssl req -new $kopt -nodes -config ca.cnf -subj "/CN=Test $n" -keyout "$n.key" -out "$n.csr" 2>/dev/null
  openssl ca -batch -notext -config ca.cnf -extensions "$x" -cert "$i-ca.pem" -keyfile "$i-ca.key" \
    -in "$n.csr" -out "$n.pem" "$@" 2>/dev/null
}
issue inter trusted root_ext ec -startdate "$(ago '-30 days')" -enddate "$(ago '+365 days')"
mv inter.pem inter-ca.pem
mv inter.key inter-ca.key
issue good trusted leaf_ext rsa -days 365
issue rogue other leaf_ext ec -days 365
issue expired trusted leaf_ext ec -startdate "$(ago '-3 days')" -enddate "$(ago '-1 day')"
issue noeku trusted server_ext ec -days 365
issue anyusage trusted any_ext ec -days 365
issue chained inter leaf_ext ec -days 365
issue tsa trusted tsa_ext ec -startdate "$(ago '-10 days')" -enddate "$(ago '+365 days')"
cat chained.pem inter-ca.pem > chained-full.pem
stamp_time=$(date -u -d '-2 days' +%s)

# Unsigned originals.
"$pe_writer" pe-unsigned.exe
"$pe_writer" pe32-unsigned.exe --pe32 --overlay 5
printf '#!/bin/sh\necho FIXTURE-MARKER\nexit 0\n' > sh-unsigned.ps1
# UTF-8 with a byte order mark, accents, an astral character and CR LF line ends.
printf '\357\273\277#!/bin/sh\r\n# caf\303\251 \360\237\230\200\r\necho FIXTURE-MARKER\r\nexit 0\n' > sh-utf8-unsigned.ps1
printf '# UTF-16 text\r\necho FIXTURE-MARKER\r\nexit 0\r\n' | iconv -f UTF-8 -t UTF-16LE > utf16.tmp
{ printf '\377\376'; cat utf16.tmp; } > sh-utf16-unsigned.ps1
printf '#!/bin/sh\n# bad byte \377 here\necho FIXTURE-MARKER\nexit 0\n' > sh-badutf8-unsigned.ps1

sign() {  # sign IN OUT CERTS KEY [extra osslsigncode arguments...]
  in=$1 o=$2 c=$3 k=$4
  shift 4
  osslsigncode sign -certs "$c" -key "$k" -h sha256 "$@" -in "$in" -out "$o" >/dev/null
}
for f in pe-unsigned.exe sh-unsigned.ps1; do
  kind=${f%%-*} ext=${f##*.}
  sign "$f" "$kind-good.$ext" good.pem good.key
  sign "$f" "$kind-rogue.$ext" rogue.pem rogue.key
  sign "$f" "$kind-expired.$ext" expired.pem expired.key
  sign "$f" "$kind-noeku.$ext" noeku.pem noeku.key
  sign "$f" "$kind-anyusage.$ext" anyusage.pem anyusage.key
  sign "$f" "$kind-chained.$ext" chained-full.pem chained.key
  sign "$f" "$kind-selfsigned.$ext" other-ca.pem other-ca.key
  sign "$f" "$kind-stamped.$ext" expired.pem expired.key -TSA-certs tsa.pem -TSA-key tsa.key -TSA-time "$stamp_time"
  # Changed after signing: one byte of the marker text.
  cp "$kind-good.$ext" "$kind-tampered.$ext"
  off=$(grep -obUa FIXTURE-MARKER "$kind-tampered.$ext" | head -n1 | cut -d: -f1)
  printf X | dd of="$kind-tampered.$ext" bs=1 seek="$off" conv=notrunc 2>/dev/null
done
sign pe32-unsigned.exe pe32-good.exe good.pem good.key
sign pe-unsigned.exe pe-sha1.exe good.pem good.key -h sha1
sign sh-utf8-unsigned.ps1 sh-utf8-good.ps1 good.pem good.key
sign sh-utf16-unsigned.ps1 sh-utf16-good.ps1 good.pem good.key
sign sh-badutf8-unsigned.ps1 sh-badutf8.ps1 good.pem good.key

# PE damage. Offsets: e_lfanew at 0x3C; certificate directory entry at e_lfanew + 168 (PE32+).
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
put_u32() {  # put_u32 FILE OFFSET VALUE (little-endian)
  v=$3
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
lfanew=$(u32 pe-good.exe 60)
dir=$((lfanew + 168))
table=$(u32 pe-good.exe "$dir")
table_size=$(u32 pe-good.exe $((dir + 4)))
# Truncated: the end of the signature is cut off.
head -c $(($(wc -c < pe-good.exe) - 200)) pe-good.exe > pe-truncated.exe
# Garbage: the signature's DER replaced by filler bytes.
cp pe-good.exe pe-garbage.exe
head -c $((table_size - 8)) /dev/zero | tr '\0' '\245' | dd of=pe-garbage.exe bs=1 seek=$((table + 8)) conv=notrunc 2>/dev/null
# Bytes appended after the table: the table no longer ends the file.
{ cat pe-good.exe; printf 'JUNK'; } > pe-appended.exe
# Junk inside the table: 16 bytes more, entry length and directory size raised to cover them.
{ cat pe-good.exe; printf 'JUNKJUNKJUNKJUNK'; } > pe-tablejunk.exe
put_u32 pe-tablejunk.exe $((dir + 4)) $((table_size + 16))
put_u32 pe-tablejunk.exe "$table" $(($(u32 pe-good.exe "$table") + 16))

# Script damage.
cr=$(printf '\r')
# Truncated: two base64 lines of the block left out.
awk -v cr="$cr" '/^# SIG # End/ { n = NR } { l[NR] = $0 } END { for (i = 1; i <= NR; i++) if (i != n - 2 && i != n - 3) print l[i] }' \
  sh-good.ps1 > sh-truncated.ps1
# Garbage: every base64 character replaced, layout kept.
sed "/^# [A-Za-z0-9+\/=]*$cr\$/ s/[A-Za-z0-9+\/]/A/g" sh-good.ps1 > sh-garbage.ps1
# Text after the End line (sh would run it).
{ cat sh-good.ps1; printf 'echo APPENDED\n'; } > sh-appended.ps1
# A command line inside the block (sh would run it).
sed "/^# SIG # Begin/ a echo INJECTED$cr" sh-good.ps1 > sh-foreign.ps1
# The block with LF line ends only.
tr -d '\r' < sh-good.ps1 > sh-lfblock.ps1

# Neither a PE image nor text.
printf '\177ELF\377\000\001\002' > unknown.bin
# No file form at all: an empty text file counts as unsigned text.
: > sh-empty.ps1

# The peer's verdict on every fixture.
: > peer.txt
for f in *.exe *.ps1 *.bin; do
  code=0
  osslsigncode verify -CAfile anchors.pem -TSA-CAfile anchors.pem -ignore-crl -in "$f" > "$f.peer.log" 2>&1 || code=$?
  echo "$f $code" >> peer.txt
done
rm -f ./*.csr utf16.tmp
