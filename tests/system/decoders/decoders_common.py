"""What the decoder checkers share: running a tool, failing with a message, byte helpers,
and the one frame player's options for each decoder family."""

import subprocess
import sys

# Family: (checker module, options of frame_play). The HCI family plays at trace level 1
# with ACL data to the HCI hook only; the upper layers receive whole L2CAP frames and learn
# the peers' addresses from the events.
FAMILIES = {
    "hci": ("check_hci", ["--level", "1", "--hci-only"]),
    "l2c_sdp": ("check_l2c_rfc", []),
    "rfc_obx": ("check_l2c_rfc", []),
    "av": ("check_av_hid", ["--rx-whole", "--peer-events"]),
    "hid_bnep": ("check_av_hid", ["--rx-whole", "--peer-events"]),
}


def hexs(b):
    return " ".join("%02x" % x for x in b)


def le16(v):
    return [v & 0xFF, v >> 8]


def be32(v):
    return [(v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF]


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run(cmd, env=None, check=True):
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    if check and p.returncode != 0:
        fail("%s exited %d: %s" % (cmd[0], p.returncode, p.stderr[-2000:]))
    return p.stdout
