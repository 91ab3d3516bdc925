// HCI data decoders (ACL, SCO, multi-sink AV), raw frames and three-wire UART
// (SLIP framed) packets.
#include <cstdio>
#include <cstring>

#include "hcidisp.h"

// Renders ACL, SCO, raw and SLIP framed packets as trace text, each block bracketed by "--" lines
// under a DispBlockLock. The ACL and SCO decoders read a header through a DispCursor, then build a
// second cursor with the length the header claims and the bytes really present, so the dump can
// tell a short packet from a whole one. The SLIP decoder instead walks a raw pointer and a
// remaining count, which decode_slip_bytes advances by reference; header, payload, CRC and
// trailing bytes must therefore be taken in wire order. The two hooks here are empty, and the
// decoders call them at fixed points.
void thru_acl_data(uint16_t, const uint8_t *, uint8_t) {}
void thru_acl_change(const uint8_t *, int) {}

namespace {

// "Data: 0x.. 0x.. 0x.. ..." with the first three data bytes, fewer when fewer exist.
void first_bytes(char *buf, size_t len, const DispCursor &data) {
  // The running offset is only valid while nothing is cut, as snprintf returns the length it
  // wanted. The longest result is 6 + 3 * 5 + 3 = 24 characters, well inside the callers' 64 byte
  // buffers.
  size_t n = data.left() < 3 ? data.left() : 3;
  int used = std::snprintf(buf, len, "Data: ");
  for (size_t i = 0; i < n; ++i)
    used += std::snprintf(buf + used, len - static_cast<size_t>(used), "0x%02x ", data.here()[i]);
  std::snprintf(buf + used, len - static_cast<size_t>(used), "...");
}

// The payload dump: the bytes present, then "(truncated)" when the packet claims more.
void dump_data(const DispCursor &data, const char *title) {
  disp_dump_hex(data.here(), title, static_cast<int>(data.left()));
  if (data.left() < data.declared()) disp_truncated(title);
}

// Expected layout: sink count, mask, 16-bit AV length, then 12 bytes for each sink, then the AV
// data shared by the sinks. With 2 sinks and mask bit 7 clear, the AV data starts 4 + 24 = 28
// bytes in.
void multi_av(DispCursor &c, uint16_t data_len) {
  uint8_t sinks = 0, mask = 0;
  uint16_t av_len = 0;
  if (!c.u8(&sinks) || !c.u8(&mask) || !c.u16(&av_len)) {
    disp_line("SENT MULTI-AV Data to HCI. Handle: 0x%04x Len: %d (truncated)", 0x0AAA, data_len);
    return;
  }
  disp_line("SENT MULTI-AV Data to HCI. Handle: 0x%04x Len: %d SNK cnt:%d  FCR msk:0x%x AV len:%d",
            0x0AAA, data_len, sinks, mask, av_len);
  for (int i = 0; i < sinks; ++i) {
    uint16_t hw, acl_len, l2c_len, cid, ctrl, fcs;
    // The six words are read even when the mask hides control and fcs, because they are present
    // for each sink and the next one starts after them.
    if (!c.u16(&hw) || !c.u16(&acl_len) || !c.u16(&l2c_len) || !c.u16(&cid) || !c.u16(&ctrl) ||
        !c.u16(&fcs)) {
      char label[32];
      std::snprintf(label, sizeof(label), "[%d]", i);
      disp_truncated(label);
      return;
    }
    char line[kDispLineMax];
    int n = std::snprintf(line, sizeof(line),
                          "[%d] HCI Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  L2CAP "
                          "len:%d, cid:0x%x",
                          i, hw & 0x0FFF, (hw >> 12) & 3, (hw >> 14) & 3, acl_len, l2c_len, cid);
    // The mask has only 8 bits while the count can reach 255, so the bound on i also keeps the
    // shift within the width of an unsigned int.
    if (i < 8 && (mask & (1u << i)))
      std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), ", control:0x%x, fcs:0x%x",
                    ctrl, fcs);
    disp_text(line);
  }
  // Mask bit 7 means two more bytes stand before the AV data; without the skip they would be
  // dumped as its start.
  if ((mask & 0x80) && !c.skip(2)) {
    disp_truncated("Data");
    return;
  }
  dump_data(c.sub(av_len), "Data");
}

}  // namespace

void RPC_DispHciAclData(const BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr) return;
  DispCursor pkt = DispCursor::of(p_msg);
  // Both start at 0 because dlen feeds the data cursor and the hook even when the header turns out
  // to be cut.
  uint16_t hw = 0, dlen = 0;
  bool hdr_ok = pkt.u16(&hw) && pkt.u16(&dlen);
  DispCursor data(pkt.here(), dlen, pkt.left());
  // The hook runs for truncated packets too, and before the display lock is taken.
  thru_acl_data(dlen, data.here(), is_rcvd);
  DispBlockLock lock;
  disp_text("--");
  const char *what = is_rcvd ? "RCVD ACL Data from HCI." : "SENT ACL Data to HCI.";
  if (!hdr_ok) {
    disp_line("%s (truncated, %u bytes)", what, p_msg->len);
  } else if (!is_rcvd && hw == 0x0AAA) {
    // Only a sent packet whose whole first word equals 0x0AAA, flag bits included, takes this
    // path; the same word on a received packet is shown as an ordinary handle.
    multi_av(data, dlen);
  } else {
    char first[64];
    first_bytes(first, sizeof(first), data);
    // The first word packs the handle in bits 0-11, the boundary flag in 12-13 and the broadcast
    // flag in 14-15: 0x2001 prints handle 0x001, boundary 2, broadcast 0.
    disp_line("%s Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  %s", what, hw & 0x0FFF,
              (hw >> 12) & 3, (hw >> 14) & 3, dlen, first);
    dump_data(data, "Data");
  }
  disp_text("--");
}

void RPC_DispHciScoData(const BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr) return;
  DispCursor pkt = DispCursor::of(p_msg);
  DispBlockLock lock;
  disp_text("--");
  const char *what = is_rcvd ? "RCVD SCO Data from HCI." : "SENT SCO Data to HCI.";
  uint16_t hw;
  uint8_t dlen;
  if (!pkt.u16(&hw) || !pkt.u8(&dlen)) {
    disp_line("%s (truncated, %u bytes)", what, p_msg->len);
  } else {
    // The SCO length is a single byte, so at most 255 data bytes are claimed; pkt.left() limits
    // the cursor to those that exist.
    DispCursor data(pkt.here(), dlen, pkt.left());
    char first[64];
    first_bytes(first, sizeof(first), data);
    disp_line("%s Handle: 0x%03x  Len: %d  %s", what, hw & 0x0FFF, dlen, first);
    dump_data(data, "Data");
  }
  disp_text("--");
}

void RPC_DispRawFrame(const uint8_t *p, uint16_t len, uint8_t is_rcvd) {
  // Bit 0 of the flag enables the frame lines and bit 1 adds the bytes, so with bit 0 clear
  // nothing is printed whatever bit 1 says.
  if (!(ScrProtocolTraceFlag & 0x001)) return;
  DispBlockLock lock;
  disp_text("--");
  disp_text(is_rcvd ? "RCVD Data" : "SENT Data");
  if ((ScrProtocolTraceFlag & 0x002) && p != nullptr) disp_dump_hex(p, "Data", len);
  disp_text("--");
}

// ---------------------------------------------------------------------------
// Three-wire UART (SLIP framed) packets.

namespace {

// Indexed directly by the 4-bit packet type, so all 16 entries must stay filled.
constexpr const char *slip_str_packet_type[16] = {
    "Acknowledgement", "HCI Command", "HCI ACL Data", "HCI Synchronous Data", "HCI Event",
    "Reserve",         "Reserve",     "Reserve",      "Reserve",              "Reserve",
    "Reserve",         "Reserve",     "Reserve",      "Reserve",              "Vendor Specific",
    "Link Control"};

// Keys hold the first payload byte in the low half: bytes 0x01 0x7E on the wire look up 0x7E01.
constexpr DispNameRow kSlipLinkMsg[] = {
    {0x7E01, "SYNC"},   {0x7D02, "SYNC RESPONSE"}, {0xFC03, "CONFIG"}, {0x7B04, "CONFIG RESPONSE"},
    {0xFA05, "WAKEUP"}, {0xF906, "WOKEN"},         {0x7807, "SLEEP"},  {0, "UNKNOWN"},
};

// One offset/hex/text line of up to 16 decoded bytes.
void slip_line(int offset, const uint8_t *b, int n) {
  char hex[16 * 3 + 1];
  char text[17];
  for (int i = 0; i < 16; ++i) {
    if (i < n) {
      hex[3 * i] = "0123456789abcdef"[b[i] >> 4];
      hex[3 * i + 1] = "0123456789abcdef"[b[i] & 0xF];
      text[i] = (b[i] >= 0x20 && b[i] <= 0x7A) ? static_cast<char>(b[i]) : '.';
    } else {
      // Missing bytes are padded so that the text column of a short last line stays aligned.
      hex[3 * i] = ' ';
      hex[3 * i + 1] = ' ';
      text[i] = '.';
    }
    hex[3 * i + 2] = ' ';
  }
  hex[48] = '\0';
  text[16] = '\0';
  disp_line("   %04x : %s : %s", offset, hex, text);
}

// Writes the title and shows len unescaped bytes; 0 when all were shown.
int dump_slip_data(const uint8_t *&src, int &remaining, const char *title, int len, uint8_t oof) {
  disp_line("%s:", title);
  for (int off = 0; off < len; off += 16) {
    uint8_t b[16];
    // Works in chunks of decoded bytes, so a 20 byte payload asks for 16 and then 4 however many
    // escapes the wire form holds.
    int want = len - off < 16 ? len - off : 16;
    int got = 0;
    if (decode_slip_bytes(src, remaining, b, got, want, oof) != 0) {
      // Shows what was decoded ahead of the bad byte before reporting the failure.
      if (got > 0) slip_line(off, b, got);
      return 1;
    }
    if (got > 0) slip_line(off, b, got);
    if (got < want) {
      disp_text("Payload is shorter than payload length");
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Decodes up to max bytes and leaves src and remaining just past the input used: DB DC 05 with max
// 2 yields C0 05 and consumes three. A result of 0 does not mean max bytes were produced, since
// input may simply run out, so callers must compare decoded too. On 1, src stays at the offending
// byte and decoded counts the good ones before it.
int decode_slip_bytes(const uint8_t *&src, int &remaining, uint8_t *dst, int &decoded, int max,
                      uint8_t oof) {
  decoded = 0;
  while (decoded < max && remaining > 0) {
    uint8_t b = src[0];
    // 0xC0 delimits frames, so a bare one inside the packet is an error; as data it has to arrive
    // as DB DC.
    if (b == 0xC0) return 1;
    // Under out-of-frame flow control 0x11 and 0x13 are control characters, which data may carry
    // only as DB DE and DB DF.
    if (oof && (b == 0x11 || b == 0x13)) return 1;
    if (b != 0xDB) {
      dst[decoded++] = b;
      ++src;
      --remaining;
      continue;
    }
    if (remaining < 2) return 1;  // an escape cut by the end of the packet
    uint8_t v;
    switch (src[1]) {
      case 0xDC: v = 0xC0; break;
      case 0xDD: v = 0xDB; break;
      case 0xDE:
        if (!oof) return 1;
        v = 0x11;
        break;
      case 0xDF:
        if (!oof) return 1;
        v = 0x13;
        break;
      default: return 1;
    }
    dst[decoded++] = v;
    src += 2;
    remaining -= 2;
  }
  return 0;
}

void RPC_DispSlipPacket(const uint8_t *p, uint16_t len, uint8_t is_rcvd, uint8_t oof) {
  if (!(ScrProtocolTraceFlag & 0x001)) return;
  DispBlockLock lock;
  disp_text("--");
  disp_text(is_rcvd ? "RCVD SLIP" : "SENT SLIP");
  // A null packet becomes an empty one, which ends in fail() before src is read.
  if (p == nullptr) len = 0;

  // Dumps the packet as received, not from the current position, and closes the block itself, so
  // callers must return at once. Lines already printed stay.
  auto fail = [&]() {
    disp_line("SLIP packet decode fail (length=%d)", len);
    disp_dump_hex(p, "Raw SLIP Packet", len);
    disp_text("--");
  };

  const uint8_t *src = p;
  int remaining = len;
  if (remaining > 0 && src[0] == 0xC0) {
    ++src;
    --remaining;
  }
  // One delimiter is dropped at each end. A packet of a single C0 is used up by the first step,
  // and the count test here stops a read before the buffer.
  if (remaining > 0 && src[remaining - 1] == 0xC0) --remaining;
  if (remaining <= 0) return fail();

  uint8_t hdr[4];
  int got = 0;
  if (decode_slip_bytes(src, remaining, hdr, got, 4, oof) != 0) return fail();
  if (got < 4) {
    disp_line("SLIP packet(%d bytes) is too short for header(4 bytes)", got);
    disp_text("--");
    return;
  }
  int type = hdr[1] & 0x0F;
  // The 12-bit length has its low 4 bits above the type in hdr[1] and its high 8 in hdr[2]: 0x31,
  // 0x02 gives 0x231 >> 4 = 0x23, or 35 bytes, with type 1.
  int plen = (hdr[1] | (hdr[2] << 8)) >> 4;
  bool integrity = (hdr[0] & 0x40) != 0;
  disp_line("  Seq Number: %d", hdr[0] & 0x07);
  disp_line("  Ack Number: %d", (hdr[0] >> 3) & 0x07);
  disp_line("  Integrity : %d", integrity ? 1 : 0);
  disp_line("  Reliable  : %d", (hdr[0] >> 7) & 1);
  disp_line("  PacketType: %d(%s)", type, slip_str_packet_type[type]);
  disp_line("  PayloadLen: %d(0x%03X)", plen, plen);
  // The checksum is only displayed; it is not compared with the other header bytes.
  disp_line("  Hdr Chksum: 0x%02X", hdr[3]);

  if (type != 15) {
    if (remaining > 0 && plen != 0 && dump_slip_data(src, remaining, "  Payload   ", plen, oof) != 0)
      return fail();
  } else if (remaining > 0 && plen >= 2) {
    uint8_t m[2];
    if (decode_slip_bytes(src, remaining, m, got, 2, oof) != 0 || got < 2) return fail();
    unsigned msg = m[0] | (m[1] << 8);
    disp_line("  Payload   : 0x%04X(%s)", msg, disp_row_name(kSlipLinkMsg, msg));
    int extra = plen - 2;
    // Only the two CONFIG messages carry a field byte here. For example 0x17 reads as window 7, no
    // OOF flow control, integrity 1, version 0.
    if ((msg == 0xFC03 || msg == 0x7B04) && plen > 2 && remaining > 0) {
      uint8_t cfg;
      if (decode_slip_bytes(src, remaining, &cfg, got, 1, oof) != 0 || got < 1) return fail();
      disp_line("            : Window Size  : %d", cfg & 0x07);
      disp_line("            : OOF Flow Ctrl: %d", (cfg >> 3) & 1);
      disp_line("            : Integrity    : %d", (cfg >> 4) & 1);
      disp_line("            : Version      : %d", (cfg >> 5) & 0x07);
      // Two message bytes and the field byte are consumed, so only the rest of the payload counts
      // as extra.
      extra = plen - 3;
    }
    if (extra > 0 && dump_slip_data(src, remaining, "  Extra byte", extra, oof) != 0) return fail();
  }

  // The CRC follows the payload, so it can be read only after all payload bytes were taken. Its
  // first byte is the high one, unlike the little-endian message code above.
  if (integrity && remaining > 0) {
    uint8_t crc[2];
    if (decode_slip_bytes(src, remaining, crc, got, 2, oof) != 0) return fail();
    if (got < 2)
      disp_line("SLIP packet(%d bytes) is too short for data integrity(2 bytes)", got);
    else
      disp_line("  Data CRC  : 0x%04X", (crc[0] << 8) | crc[1]);
  }

  // Trailing bytes: shown, at most 1000; fewer than that ends as a failure.
  if (remaining > 0) {
    if (dump_slip_data(src, remaining, "  Extra byte", 1000, oof) != 0) return fail();
  }
  disp_text("--");
}
