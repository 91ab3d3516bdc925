/*
 * Turns one AVDTP packet at a time into trace lines. RPC_DispAvdtMsg takes the display lock, finds
 * the payload and picks the signalling, media or reporting decoder by channel. A signalling packet
 * goes through a table indexed by message type to a parameter handler, and the handlers pass
 * capability lists on to disp_avdtp_service_capabilities. Media and reporting packets share one
 * adaptation-header parser before their RTP or RTCP fields are read. Nothing is remembered between
 * packets, so fragments are dumped as hex and not reassembled.
 */
#include "avdtdisp.h"

#include <cstdio>
#include <cstring>

#include "a2d_api.h"
#include "trace_disp.h"

namespace {

// Indexed by the low two bits of the signalling header, in the same order as the handler table
// disp_avdtp_msg; the two must change together.
constexpr const char *avdtp_msg_type_str[] = {"CMD", "GRJ", "RSP", "REJ"};
constexpr const char *avdtp_pkt_type_str[] = {"SINGLE", "START", "CONT", "END"};
// Names for the bytes after the first one of a multiplexing capability, by position. disp_mux
// stops at six entries because this table has six.
constexpr const char *avdtp_id_str[] = {"TSID-media",    "TCID", "TSID-report",
                                        "TCID",          "TSID-recovery", "TCID"};

// The position is the signal id, so the order must agree with the case numbers in the handlers:
// entry 3 is SETCONFIG, entry 13 DELAY_RPT.
constexpr const char *kSigNames[] = {"N/A",     "DISCOVER", "GETCAP",   "SETCONFIG", "GETCONFIG",
                                     "RECONFIG", "OPEN",    "START",    "CLOSE",     "SUSPEND",
                                     "ABORT",   "SECURITY", "GET_ALLCAP", "DELAY_RPT"};
// The position is the service category, matching the switch in disp_avdtp_service_capabilities,
// where 7 is the media codec.
constexpr const char *kCatNames[] = {"UNKNOWN",         "MEDIA TRANS", "REPORTING",
                                     "RECOVERY",        "CONTENT PROTECT", "HEADER CMP",
                                     "MULTIPLEXING",    "MEDIA CODEC", "DELAY_RPT"};
constexpr const char *kMediaNames[] = {"AUDIO", "VIDEO", "MULTI"};

// Error codes are sparse, running from 0x01 to 0xE1, so each row carries its code instead of
// relying on its position. The row with code 0 closes the table.
constexpr DispNameRow kErrRows[] = {
    {0x01, "HEADER"},      {0x07, "CONNECT"},     {0x08, "TIMEOUT"},      {0x11, "LENGTH"},
    {0x12, "SEID"},        {0x13, "IN_USE"},      {0x14, "NOT_IN_USE"},   {0x17, "CATEGORY"},
    {0x18, "PAYLOAD"},     {0x19, "NSC"},         {0x1A, "INVALID_CAP"},  {0x22, "RECOV_TYPE"},
    {0x23, "MEDIA_TRANS"}, {0x25, "RECOV_FMT"},   {0x26, "ROHC_FMT"},     {0x27, "CP_FMT"},
    {0x28, "MUX_FMT"},     {0x29, "UNSUP_CFG"},   {0x31, "BAD_STATE"},    {0x65, "REPORT_FMT"},
    {0x80, "SERVICE"},     {0x81, "RESOURCE"},    {0xC1, "INVALID_MCT"},  {0xC2, "UNSUP_MCT"},
    {0xC3, "INVALID_LEVEL"}, {0xC4, "UNSUP_LEVEL"}, {0xE0, "INVALID_CP"}, {0xE1, "INVALID_FORMAT"},
    {0, "unknown"}};

// Upper limit in bytes for payload dumps of media packets and fragments, so that a long stream
// packet does not flood the trace.
constexpr size_t kMediaDumpMax = 32;

// Big-endian readers for unaligned bytes. They do no bounds check, so the caller must have
// compared the remaining length first.
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p) {
  // The cast comes before the shift because a byte promotes to int, and a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void bad_length(size_t len) { disp_line("Bad message length %d", static_cast<int>(len)); }

// Signal parameter handlers: (parameter bytes, their count, signal byte).
void disp_avdtp_cmd_msg(const uint8_t *p, size_t len, uint8_t sig) {
  switch (sig) {
    case 3:  // SETCONFIG
      // Two SEID bytes come before the capability list. Each SEID sits in the upper six bits, so
      // bytes 04 08 give ACP 1 and INT 2. The check also keeps len - 2 from wrapping.
      if (len < 2) return bad_length(len);
      disp_line("ACP SEID:0x%x, INT SEID:0x%x", p[0] >> 2, p[1] >> 2);
      disp_avdtp_service_capabilities(p + 2, len - 2);
      return;
    case 5:  // RECONFIG
      if (len < 1) return bad_length(len);
      disp_line("ACP SEID:0x%x", p[0] >> 2);
      disp_avdtp_service_capabilities(p + 1, len - 1);
      return;
    case 7:  // START
    case 9:  // SUSPEND
      // The parameters are a plain list with one stream per byte, so an empty list prints nothing
      // and is not reported as a bad length.
      for (size_t i = 0; i < len; ++i)
        disp_line("ACP SEID[%d]: seid:0x%x", static_cast<int>(i), p[i] >> 2);
      return;
    case 11:  // SECURITY
      if (len < 1) return bad_length(len);
      disp_line("ACP SEID:0x%x", p[0] >> 2);
      disp_dump_hex(p + 1, "CP data", static_cast<int>(len - 1));
      return;
    case 13:  // DELAY_RPT
      if (len < 1) return bad_length(len);
      disp_line("ACP SEID:0x%x", p[0] >> 2);
      // Exactly three bytes are expected, but what is there is still shown: one or two bytes print
      // the SEID and then the length complaint, while four or more print SEID, delay and
      // complaint.
      if (len >= 3) disp_line("delay: 0x%02x%02x", p[1], p[2]);
      if (len != 3) bad_length(len);
      return;
    case 2: case 4: case 6: case 8: case 10: case 12:
      if (len < 1) return bad_length(len);
      disp_line("ACP SEID:0x%x", p[0] >> 2);
      return;
    default:
      return;
  }
}

// This message type prints nothing beyond the heading line. The empty handler fills its slot so
// that the table can be called without a null test.
void disp_avdtp_rfd_msg(const uint8_t *, size_t, uint8_t) {}

void disp_avdtp_rsp_msg(const uint8_t *p, size_t len, uint8_t sig) {
  switch (sig) {
    case 1:  // DISCOVER
      // Each endpoint takes two bytes, and len / 2 drops an odd last byte. Bytes 06 08 decode as
      // id 1, used 1, media type 0 (AUDIO), tsep 1.
      for (size_t k = 1; k <= len / 2; ++k) {
        const uint8_t *r = p + 2 * (k - 1);
        disp_line("SEP[%d]: id:0x%x, used:%d, media type:%s[%d], tsep:%d", static_cast<int>(k),
                  r[0] >> 2, (r[0] >> 1) & 1, avdtp_media_type_str(r[1] >> 4), r[1] >> 4,
                  (r[1] >> 3) & 1);
      }
      return;
    case 2: case 4: case 12:
      disp_avdtp_service_capabilities(p, len);
      return;
    case 11:
      disp_dump_hex(p, "CP data", static_cast<int>(len));
      return;
    default:
      return;
  }
}

// The layout of a reject depends on the signal: most carry just an error code, START and SUSPEND
// put the SEID concerned first, and SETCONFIG and RECONFIG put the service category first.
void disp_avdtp_rej_msg(const uint8_t *p, size_t len, uint8_t sig) {
  switch (sig) {
    case 1: case 2: case 4: case 6: case 8: case 11: case 12: case 13:
      if (len < 1) return bad_length(len);
      disp_line("error: %s", avdtp_err_str(p[0]));
      return;
    case 7: case 9:
      if (len < 2) return bad_length(len);
      disp_line("ACP SEID:0x%x, error: %s", p[0] >> 2, avdtp_err_str(p[1]));
      return;
    case 3: case 5:
      if (len < 2) return bad_length(len);
      disp_line("service: %s(%d), error: %s", avdtp_srv_cat_str(p[0]), p[0], avdtp_err_str(p[1]));
      return;
    default:
      return;
  }
}

using MsgHandler = void (*)(const uint8_t *, size_t, uint8_t);
// Indexed by a two-bit message type, so four entries cover every possible value and no range check
// is needed.
constexpr MsgHandler disp_avdtp_msg[] = {disp_avdtp_cmd_msg, disp_avdtp_rfd_msg,
                                         disp_avdtp_rsp_msg, disp_avdtp_rej_msg};

// The multiplexing capability's text line, built in a per-call buffer.
void disp_mux(const uint8_t *info, size_t losc) {
  char avdt_disp_msg_buf[140];
  // Reads info[0] at once, so losc must be at least 1; the caller handles a zero LOSC itself.
  size_t used = static_cast<size_t>(
      std::snprintf(avdt_disp_msg_buf, sizeof(avdt_disp_msg_buf), "%s",
                    (info[0] & 0x80) ? "ok frag, " : "no frag, "));
  // The identifier is in the upper five bits, so an entry is at most 19 characters, as in
  // "TSID-recovery:x1f, ". Starting one only below 120 leaves at least 21 of the 140 bytes, enough
  // for it and the terminator.
  for (size_t i = 1; i < losc && i <= 6 && used < 120; ++i) {
    int n = std::snprintf(avdt_disp_msg_buf + used, sizeof(avdt_disp_msg_buf) - used, "%s:x%x, ",
                          avdtp_id_str[i - 1], info[i] >> 3);
    if (n < 0) break;
    used += static_cast<size_t>(n);
    // snprintf returns the length it wanted, not what it wrote. Clamping keeps the size
    // subtraction in the next round from wrapping if entries ever grow longer.
    if (used >= sizeof(avdt_disp_msg_buf)) used = sizeof(avdt_disp_msg_buf) - 1;
  }
  disp_text(avdt_disp_msg_buf);
  disp_dump_hex(info, "Multiplexing Capabilities", static_cast<int>(losc));
}

// The media codec capability. elem points at the LOSC byte; its LOSC bytes are present.
void disp_codec(const uint8_t *elem, size_t losc, bool *codec_seen) {
  const uint8_t *info = elem + 1;
  // The media type is in the upper four bits of the first byte and the codec type is the second
  // byte, so anything shorter cannot be identified.
  if (losc < 2) {
    if (losc == 1)
      disp_line("Media Type: %s(%d)", avdtp_media_type_str(info[0] >> 4), info[0] >> 4);
    disp_line("Codec Type: (truncated)");
    return;
  }
  uint8_t media = info[0] >> 4;
  uint8_t codec = info[1];
  disp_line("Media Type: %s(%d)", avdtp_media_type_str(media), media);
  disp_line("Codec Type: %s(%d)", avdtp_codec_type_str(media, codec), codec);
  // Every codec case below returns, so the generic dump at the end is reached only for media types
  // other than audio.
  if (media == 0) {
    *codec_seen = true;
    switch (codec) {
      case A2D_MEDIA_CT_SBC: {
        tA2D_SBC_CIE sbc;
        // The parser reads the LOSC byte and, only when LOSC is 6, the 6 bytes after it.
        if (A2D_ParsSbcInfo(&sbc, elem, TRUE) != A2D_SUCCESS) return;
        disp_line("SBC Info samp_freq:%x, ch_mode:%x, block_len:%x, num_subbands:%x,",
                  sbc.samp_freq, sbc.ch_mode, sbc.block_len, sbc.num_subbands);
        disp_line("alloc_mthd:%x, min_bitpool:%x, max_bitpool:%x", sbc.alloc_mthd,
                  sbc.min_bitpool, sbc.max_bitpool);
        return;
      }
      case A2D_MEDIA_CT_M12: {
        tA2D_M12_CIE m12;
        if (A2D_ParsM12Info(&m12, elem, TRUE) != A2D_SUCCESS) return;
        disp_line("MPEG-1, 2 Audio Info layer:%x, crc:%x, ch_mode:%x, mpf;%d samp_freq:%x, vbr:%x, "
                  "bitrate:%x",
                  m12.layer, m12.crc, m12.ch_mode, m12.mpf, m12.samp_freq, m12.vbr, m12.bitrate);
        return;
      }
      case A2D_MEDIA_CT_M24: {
        tA2D_M24_CIE m24;
        if (A2D_ParsM24Info(&m24, elem, TRUE) != A2D_SUCCESS) return;
        disp_line("MPEG-2, 4 AAC Info obj_type:%x, samp_freq:%x, chnl:%x, vbr:%x, bitrate:%x",
                  m24.obj_type, m24.samp_freq, m24.chnl, m24.vbr, m24.bitrate);
        return;
      }
      default:
        disp_dump_hex(info, "unsupported codec type", static_cast<int>(losc));
        return;
    }
  }
  // The flag lives for one capability list: once an audio codec was seen in it, a later codec
  // element of another media type gets its type lines but no dump.
  if (!*codec_seen) disp_dump_hex(info, "codec info", static_cast<int>(losc));
}

// The adaptation-layer header of a media or reporting packet. Returns the offset of
// what follows it, or 0 when the packet ends inside it (after "Got bad media packet").
// *stop is set when the header announces a fragment (its payload dumped).
size_t disp_al_hdr(const uint8_t *p, const char *dir, size_t len, const char *kind,
                   const char *cont_title, bool *stop) {
  char title[64];
  std::snprintf(title, sizeof(title), "AVDTP  %s %s pkt - AL hdr", dir, kind);
  // The dump comes before any parsing, so even a header that is then rejected leaves its bytes in
  // the trace.
  disp_dump_hex(p, title, static_cast<int>(len < 3 ? len : 3));
  *stop = false;
  size_t pos = 0;
  if (len < 1) {
    disp_line("Got bad media packet");
    return 0;
  }
  // The first byte holds the TSID in bits 7 to 3, the fragment flag in bit 2 and the length coding
  // in bits 1 and 0. From here on pos is at least 1, which is why a return of 0 can only mean
  // failure.
  uint8_t h = p[pos++];
  unsigned tsid = h >> 3;
  // A TSID of 0 in the five-bit field means that the real value follows in a byte of its own.
  if (tsid == 0) {
    if (pos >= len) {
      disp_line("Got bad media packet");
      return 0;
    }
    tsid = p[pos++];
  }
  unsigned frag = (h >> 2) & 1;
  unsigned al_len = 0;
  // Coding 1 has a 16-bit length; 2 and 3 have one byte, with 3 adding 256, so a byte of 0x10
  // gives 0x110. Coding 0 has no length field and takes the rest of the packet. The result is only
  // printed; callers work from the packet length.
  switch (h & 3) {
    case 1:
      if (len - pos < 2) {
        disp_line("Got bad media packet");
        return 0;
      }
      al_len = be16(p + pos);
      pos += 2;
      break;
    case 2:
    case 3:
      if (len - pos < 1) {
        disp_line("Got bad media packet");
        return 0;
      }
      al_len = p[pos++] + ((h & 3) == 3 ? 256u : 0u);
      break;
    default:
      al_len = static_cast<unsigned>(len - pos);
      break;
  }
  disp_line("    - tsid:%d, cont:%d, len: 0x%x", tsid, frag, al_len);
  // A fragment has no complete RTP or RTCP packet to decode, so its bytes are dumped here and the
  // caller is told to stop.
  if (frag) {
    size_t n = len - pos;
    disp_dump_hex(p + pos, cont_title, static_cast<int>(n < kMediaDumpMax ? n : kMediaDumpMax));
    *stop = true;
  }
  return pos;
}

}  // namespace

const char *avdtp_sig_str(uint8_t sig) { return disp_name_at(kSigNames, sig, "N/A"); }
const char *avdtp_err_str(uint8_t err) { return disp_row_name(kErrRows, err); }
const char *avdtp_srv_cat_str(uint8_t cat) { return disp_name_at(kCatNames, cat, "UNKNOWN"); }
const char *avdtp_media_type_str(uint8_t media_type) {
  return disp_name_at(kMediaNames, media_type, "unknown");
}
// Codec numbers are interpreted for audio (media type 0) alone; the same number under another
// media type yields "unknown".
const char *avdtp_codec_type_str(uint8_t media_type, uint8_t codec_type) {
  if (media_type != 0) return "unknown";
  switch (codec_type) {
    case 0: return "SBC";
    case 1: return "MPEG-1, 2 AUDIO";
    case 2: return "MPEG-2, 4 AAC";
    case 4: return "ATRAC";
    default: return "unknown";
  }
}

// Walks a list of elements, each a category byte, a length byte (LOSC) and LOSC bytes of data.
// Categories without a case of their own get just the heading line.
void disp_avdtp_service_capabilities(const uint8_t *p, size_t len) {
  disp_line("Service Category: total len:%d", static_cast<int>(len));
  if (len < 2) {
    if (len == 1) disp_line("service category: leftover len:%d", 1);
    return;
  }
  bool codec_seen = false;
  size_t L = len;
  // L is the number of bytes left at p and is at least 2 on each pass, so both header bytes can be
  // read and L - 2 cannot wrap.
  while (true) {
    uint8_t cat = p[0];
    size_t losc = p[1];
    disp_line("Service Category: %s(%d), LOSC: %d, len:%d", avdtp_srv_cat_str(cat), cat,
              static_cast<int>(losc), static_cast<int>(L));
    // An element that claims more than is left ends the walk, since the start of the next one is
    // unknown. With L = 5 and LOSC = 4, the three remaining bytes are dumped.
    if (losc > L - 2) {
      disp_line("Not enough data for losc");
      if (L != 2) disp_dump_hex(p + 2, "data", static_cast<int>(L - 2));
      return;
    }
    const uint8_t *info = p + 2;
    switch (cat) {
      case 3: disp_dump_hex(info, "Recovery Capabilities", static_cast<int>(losc)); break;
      case 4: disp_dump_hex(info, "Content Protection Capabilities", static_cast<int>(losc)); break;
      case 5: disp_dump_hex(info, "Header Compression Capabilities", static_cast<int>(losc)); break;
      case 6:
        if (losc == 0)
          disp_line("Multiplexing Capabilities: BAD losc");
        else
          disp_mux(info, losc);
        break;
      // Passes the address of the LOSC byte, unlike the other categories, because the codec
      // parsers need it.
      case 7: disp_codec(p + 1, losc, &codec_seen); break;
      default: break;
    }
    // R still counts this element's two header bytes, so 2 means that the list ended exactly. For
    // 01 00 07 06 plus six bytes, L goes from 10 to 8, then R is 2 and the walk ends.
    size_t R = L - losc;
    if (R <= 2) return;
    L = R - 2;
    p += 2 + losc;
    if (L == 1) {
      disp_line("service category: leftover len:%d", 1);
      return;
    }
  }
}

void disp_avdt_control_pkt(const uint8_t *p, const char *dir, size_t len) {
  if (len < 1) return bad_length(len);
  // The header byte packs label, packet type and message type in 4, 2 and 2 bits: 0x52 is label 5,
  // SINGLE, RSP.
  unsigned label = p[0] >> 4;
  unsigned pkt_type = (p[0] >> 2) & 3;
  unsigned msg_type = p[0] & 3;
  switch (pkt_type) {
    case 0:
      if (len < 2) return bad_length(len);
      disp_line("AVDTP %s CTRL msg - label: 0x%02x, %s(%d) pkt, %s(%d) msg, %s(%d) signal id", dir,
                label, avdtp_pkt_type_str[0], 0, avdtp_msg_type_str[msg_type], msg_type,
                avdtp_sig_str(p[1]), p[1]);
      // Only a single packet has all its parameters at hand, so it is the one kind that reaches
      // the handlers. They receive the bytes after the signal id.
      disp_avdtp_msg[msg_type](p + 2, len - 2, p[1]);
      return;
    case 1:
      // A start packet has the packet count between the header and the signal id, which moves the
      // id to the third byte.
      if (len < 3) return bad_length(len);
      disp_line("AVDTP %s CTRL msg - label: 0x%02x %s(%d) pkt, %s(%d) msg, %s(%d) signal, nosp:%d",
                dir, label, avdtp_pkt_type_str[1], 1, avdtp_msg_type_str[msg_type], msg_type,
                avdtp_sig_str(p[2]), p[2], p[1]);
      disp_dump_hex(p + 3, "start packet", static_cast<int>(len - 3));
      return;
    // Continuation and end packets carry no signal id, so their content cannot be attributed and
    // is dumped from the second byte.
    default:
      disp_line("AVDTP %s CTRL msg - label: 0x%02x %s(%d) pkt, %s(%d) msg", dir, label,
                avdtp_pkt_type_str[pkt_type], pkt_type, avdtp_msg_type_str[msg_type], msg_type);
      disp_dump_hex(p + 1, "partial packet", static_cast<int>(len - 1));
      return;
  }
}

void disp_avdt_media_pkt(const uint8_t *p, const char *dir, size_t len) {
  size_t pos = 0;
  // Only a first byte of exactly 0x80 (RTP version 2, no padding, extension or CSRC) is taken as a
  // bare RTP packet. The branches for those options below therefore run only after an adaptation
  // header.
  if (len >= 1 && p[0] == 0x80) {
    disp_line("AVDTP  %s Media pkt - NO AL hdr", dir);
  } else {
    bool stop;
    pos = disp_al_hdr(p, dir, len, "Media", "media payload (cont)", &stop);
    if (pos == 0 || stop) return;
  }
  // RTP header, 12 bytes.
  if (len - pos < 12) {
    disp_line("Got bad media packet");
    return;
  }
  const uint8_t *rtp = p + pos;
  unsigned pad = (rtp[0] >> 5) & 1;
  unsigned ext = (rtp[0] >> 4) & 1;
  unsigned csrc = rtp[0] & 0x0F;
  disp_line("    - ver:%d pad:%d extention:%d CSRC count:%d m_pt:0x%02x, marker:%x", rtp[0] >> 6,
            pad, ext, csrc, rtp[1] & 0x7F, rtp[1] >> 7);
  disp_line("    - seq:0x%04x timestamp:0x%08x SSRC:0x%08x", be16(rtp + 2), be32(rtp + 4),
            be32(rtp + 8));
  pos += 12;
  if (csrc != 0) {
    if (len - pos < 4 * csrc) {
      disp_line("Got bad media packet");
      return;
    }
    disp_dump_hex(p + pos, "CSRC", static_cast<int>(4 * csrc));
    pos += 4 * csrc;
  }
  if (ext) {
    if (len - pos < 4) {
      disp_line("Got bad media packet");
      return;
    }
    // The extension length counts 32-bit words without its own 4-byte header, hence the + 1: a
    // value of 2 gives 12 bytes.
    size_t ext_len = 4 * (static_cast<size_t>(be16(p + pos + 2)) + 1);
    if (len - pos < ext_len) {
      disp_line("Got bad media packet");
      return;
    }
    disp_dump_hex(p + pos, "extention", static_cast<int>(ext_len));
    pos += ext_len;
  }
  // With the padding flag set, the last byte of the packet tells how many bytes at the end are
  // padding, itself included. For len 40, pos 12 and padding 4, the payload is 24 bytes.
  size_t pad_len = pad ? p[len - 1] : 0;
  disp_line("    - offset:%d, len:%d, pad_len:%d", static_cast<int>(pos), static_cast<int>(len),
            static_cast<int>(pad_len));
  if (len < pos || len < pos + pad_len) {
    disp_line("Got bad media packet");
    return;
  }
  size_t n = len - pos - pad_len;
  disp_dump_hex(p + pos, "media payload", static_cast<int>(n < kMediaDumpMax ? n : kMediaDumpMax));
}

void disp_avdt_report_pkt(const uint8_t *p, const char *dir, size_t len) {
  size_t pos = 0;
  // A bare RTCP packet is recognised by version 2 without padding, a count below 16 and a type
  // from 200 to 202. Everything else is read as starting with an adaptation header.
  if (len >= 2 && (p[0] >> 4) == 0x8 && p[1] >= 200 && p[1] <= 202) {
    disp_line("AVDTP  %s Report pkt - NO AL hdr", dir);
  } else {
    bool stop;
    pos = disp_al_hdr(p, dir, len, "Report", "report payload (cont)", &stop);
    if (pos == 0 || stop) return;
  }
  const uint8_t *r = p + pos;
  size_t n = len - pos;
  // Eight bytes cover the common header and the SSRC, which all the cases below print.
  if (n < 8) {
    disp_line(" - RTCP header (truncated)");
    return;
  }
  unsigned rc = r[0] & 0x1F;
  unsigned type = r[1];
  uint32_t ssrc = be32(r + 4);
  switch (type) {
    case 200: {  // sender report
      // Eight header bytes plus 20 bytes of sender information. Report blocks that may follow are
      // not printed.
      if (n < 28) {
        disp_line(" - SR SSRC=0x%08x rc=%d (truncated)", ssrc, rc);
        return;
      }
      // Converts the upper 16 bits of the NTP fraction to milliseconds: 0x8000 * 1000 >> 16 is
      // 500. The product stays below 2^32.
      unsigned ms = (static_cast<unsigned>(be16(r + 12)) * 1000u) >> 16;
      disp_line(" - SR SSRC=0x%08x rc=%d NTP=%u.%03d", ssrc, rc, be32(r + 8), ms);
      disp_line(" -    RTP=0x%08x pkts=%u octets=%u", be32(r + 16), be32(r + 20), be32(r + 24));
      return;
    }
    case 201: {  // receiver report: the first report block, RFC 3550 layout
      if (rc == 0) {
        disp_line(" - RR SSRC=0x%08x rc=%d", ssrc, rc);
        return;
      }
      if (n < 32) {
        disp_line(" - RR SSRC=0x%08x rc=%d (truncated)", ssrc, rc);
        return;
      }
      // Cumulative number of packets lost: a signed 24-bit value.
      int32_t lost = static_cast<int32_t>((static_cast<uint32_t>(r[13]) << 16) |
                                          (static_cast<uint32_t>(r[14]) << 8) | r[15]);
      // Sign-extends from bit 23: 0xFFFFFF becomes -1, which duplicates can cause when more
      // packets arrive than were expected.
      if (lost & 0x800000) lost -= 0x1000000;
      disp_line(" - RR SSRC=0x%08x rc=%d frag=%u pkt=%d", ssrc, rc, r[12], lost);
      disp_line(" -    seq=0x%04x jitter=0x%08x lsr=0x%08x dlsr=0x%08x", be32(r + 16),
                be32(r + 20), be32(r + 24), be32(r + 28));
      return;
    }
    case 202: {  // source description: the first item of the first chunk
      if (n < 10) {
        disp_line(" - SDES SSRC=0x%08x sc=%d (truncated)", ssrc, rc);
        return;
      }
      unsigned item = r[8];
      size_t item_len = r[9];
      size_t have = n - 10;
      // The text is limited to what is present, while the printed len stays the declared one. A
      // one-byte length is at most 255, so text and terminator fit in 256 bytes.
      size_t shown = item_len < have ? item_len : have;
      char text[256];
      for (size_t i = 0; i < shown; ++i) {
        uint8_t ch = r[10 + i];
        // Control characters become dots so that received text cannot break up the trace line;
        // bytes from 0x80 up are kept as they are.
        text[i] = (ch >= 0x20 && ch != 0x7F) ? static_cast<char>(ch) : '.';
      }
      text[shown] = '\0';
      if (item == 1)
        disp_line(" - SDES SSRC=0x%08x sc=%d cname len=%d %s", ssrc, rc,
                  static_cast<int>(item_len), text);
      else
        disp_line(" - SDES SSRC=0x%08x sc=%d %d len=%d %s", ssrc, rc, item,
                  static_cast<int>(item_len), text);
      return;
    }
    default:
      disp_line("Bad Report pkt - packet type: %d", type);
      return;
  }
}

void RPC_DispAvdtMsg(const BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr) return;
  // Held until return, so it spans all lines of this message. The individual decoders do not take
  // it themselves.
  DispBlockLock lock;
  const uint8_t *p = p_msg->data + p_msg->offset;
  const char *dir = is_rcvd ? "RECV" : "SENT";
  switch (p_msg->layer_specific) {
    case 0: disp_avdt_control_pkt(p, dir, p_msg->len); break;
    case 1: disp_avdt_media_pkt(p, dir, p_msg->len); break;
    case 2: disp_avdt_report_pkt(p, dir, p_msg->len); break;
    default:
      disp_line("AVDTP %s - unsupported packet (ls:%d)", dir, p_msg->layer_specific);
      disp_dump_hex(p, "unsupported packet", p_msg->len);
      break;
  }
}
