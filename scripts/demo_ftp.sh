#!/bin/bash
# The FTP server of vexd through the framework client: vexd B on btvirt enables its FTP
# server with vexctl (root /sdcard/ftp, a browse list naming one file); a stack shell C on a
# second virtual controller connects with the Folder Browsing target, B's framework
# authorises it and allows a listing (the folder and the listed file only), a get (compared)
# and a put (compared, owned by the Bluetooth user).
#   demo_ftp.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin ftp "${1:-}" socat unshare nsenter
VEXCTL=$BUILD/tools/vexctl/vexctl
SHELL_BIN=$BUILD/tests/rig/stack_shell/stack_shell
[ -x "$SHELL_BIN" ] || { echo "FAIL: no stack shell at $SHELL_BIN"; exit 1; }
TARGET=F9EC7BC4953C11D2984E525400DC9E09

R=$WORK/B
"$RIG" tree $R
printf 1 >$R/dev/__properties__/service.zelk.bt.activation
printf /sdcard/ftp >$R/dev/__properties__/service.zelk.bt.FTS_ROOT_FOLDER
mkdir -p $R/sdcard/ftp/music $R/data/misc/bluetoothd
echo "a note on the phone" >$R/sdcard/ftp/note.txt
echo "not for the peer" >$R/sdcard/ftp/private.txt
printf 'note.txt\nfrom-c.txt\n' >$R/data/misc/bluetoothd/browselist.txt
BR=$("$RIG" bridge "$SOCK" $R/dev/ttyBT) || { echo "FAIL: socat bridge B"; exit 1; }
KILL+=("$BR")
"$RIG" vexd $R $R/dev/ttyBT -hb 921600 >$R/out 2>$R/err &
VP=$!
KILL+=("$VP")
"$RIG" wait-prop $R service.zelk.bt.srv_active 1 60 ||
  { echo "FAIL: vexd B: waited 60 s for service.zelk.bt.srv_active \"1\"; log: $R/log"; exit 1; }

# wait_for FILE TEXT WHAT: bounded; a failure names what it waited for.
wait_for() { "$RIG" wait-log "$1" "$2" 60 || { echo "FAIL: waited 60 s for $3 ('$2' in $1)"; exit 1; }; }

# B's framework: a vexctl shell in B's namespace, fed through a pipe.
FW=$WORK/fw.out
exec 7> >(nsenter -t $VP -n "$VEXCTL" -t 40000 shell >$FW 2>&1)
wait_for $FW "REGISTER DTUN status 0" "B's framework client"
echo local-info >&7
wait_for $FW "SIG LOCAL_INFO" "B's LOCAL_INFO"
BADDR=$(sed -n 's/^SIG LOCAL_INFO .*addr=\([^ ]*\).*/\1/p' $FW | head -n1)
printf 'framework ssp=accept\nmode 2\nftps-enable\n' >&7
wait_for $FW "FTPS ENABLE" "B's FTPS ENABLE_EVT"
echo "B: FTP server enabled on /sdcard/ftp (addr $BADDR)"

# C: a stack shell on its own controller.
C=$WORK/C
mkdir -p $C/mnt/sdcard $WORK/got
BC=$("$RIG" bridge "$SOCK" $C/ttyBT) || { echo "FAIL: socat bridge C"; exit 1; }
KILL+=("$BC")
CO=$WORK/c.out
exec 8> >(PLATFORM_ROOT=$C PLATFORM_LOG=$C/log "$SHELL_BIN" $C/ttyBT >$CO 2>$C/stderr)
wait_for $CO "= ready" "the stack shell"
echo reset >&8
wait_for $CO "= reset done" "the stack shell's reset"
printf 'connectable 1\nsync\n' >&8
wait_for $CO "= sync done" "page scan on at C"
echo "sdpssa $BADDR 1106" >&8
wait_for $CO "= sdp done" "C's search for B's FTP record"
echo "sdpproto 1106 0003" >&8
wait_for $CO "= sdpproto" "the FTP record's channel"
SCN=$(sed -n 's/^= sdpproto .*p1=\([^ ]*\).*/\1/p' $CO | head -n1)
echo "C found B's FTP server on RFCOMM channel $SCN"
echo "obx connect $BADDR $SCN target $TARGET" >&8
wait_for $FW "SIG AUTHORIZE_REQ" "B's AUTHORIZE_REQ"
AUTH=$(grep -m1 '^SIG AUTHORIZE_REQ' $FW)
echo "authorize $(sed 's/.*addr=\([^ ]*\).*/\1/' <<<"$AUTH") $(sed 's/.*service=\([^ ]*\).*/\1/' <<<"$AUTH") 1" >&7
wait_for $CO "= obx rsp CONNECT_RSP" "C's OBEX connection"
grep -q '^= obx rsp CONNECT_RSP .*code=0x20' $CO || { echo "FAIL: C's connection refused: $(grep CONNECT_RSP $CO)"; exit 1; }
echo "B's framework authorised C; C connected"

echo "obx get - $WORK/got/listing.xml type x-obex/folder-listing" >&8
wait_for $FW "FTPS ACCESS oper=0" "B's listing request"
echo "ftps-access 0 yes -" >&7
wait_for $CO "= obx get done code=0x20" "C's listing"
grep -q 'name="music"' $WORK/got/listing.xml && grep -q 'name="note.txt"' $WORK/got/listing.xml &&
  ! grep -q private.txt $WORK/got/listing.xml || { echo "FAIL: the listing: $(cat $WORK/got/listing.xml)"; exit 1; }
echo "C's listing (allowed by B): $(grep -o '<[a-z]* name="[^"]*"' $WORK/got/listing.xml | tr '\n' ' ')"

echo "obx get note.txt $WORK/got/note.txt" >&8
wait_for $FW "FTPS ACCESS oper=2" "B's get request"
echo "ftps-access 2 yes /sdcard/ftp/note.txt" >&7
wait_for $CO "= obx get done" "C's get"
cmp -s $WORK/got/note.txt $R/sdcard/ftp/note.txt || { echo "FAIL: the file C got differs"; exit 1; }
echo "C got note.txt, equal to B's"

head -c 50000 /dev/urandom >$WORK/from-c.txt
echo "obx put from-c.txt $WORK/from-c.txt" >&8
wait_for $FW "FTPS ACCESS oper=1" "B's put request"
echo "ftps-access 1 yes /sdcard/ftp/from-c.txt" >&7
wait_for $FW 'FTPS PUT_CMPL name="/sdcard/ftp/from-c.txt" status=0' "B's PUT_CMPL"
cmp -s $WORK/from-c.txt $R/sdcard/ftp/from-c.txt || { echo "FAIL: the file C put differs"; exit 1; }
echo "C put from-c.txt (50000 bytes), equal on B, owner uid $(stat -c %u $R/sdcard/ftp/from-c.txt)"
echo "obx disconnect" >&8
wait_for $FW "FTPS CLOSE" "B's FTPS CLOSE_EVT"
echo "C disconnected; FTP works between vexd and the stack"
exec 7>&- 8>&-
exit 0
