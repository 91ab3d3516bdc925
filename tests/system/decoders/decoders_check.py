#!/usr/bin/env python3
"""The decoder check of one family: plays its frame set through the one frame player
(frame_play, with the family's options) and compares our decoded lines, byte for byte
where they are golden, with what tshark, btmon and capinfos read from the capture.
Usage: decoders_check.py FAMILY FRAME_PLAY TRACECAT   (FAMILY: hci l2c_sdp rfc_obx av hid_bnep)"""

import importlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from decoders_common import FAMILIES, fail  # noqa: E402


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in FAMILIES:
        fail("usage: decoders_check.py FAMILY FRAME_PLAY TRACECAT (FAMILY: %s)" % " ".join(FAMILIES))
    family, play, tracecat = sys.argv[1:]
    module, options = FAMILIES[family]
    player = [play] + options
    checker = importlib.import_module(module)
    if family == "hci":
        return checker.main(player, tracecat, os.path.join(HERE, "hci_frames.txt"))
    return checker.main(player, tracecat, family)


if __name__ == "__main__":
    sys.exit(main() or 0)
