// Routing of replayed ACL traffic to the protocol trace hooks.
#include "l2croute.h"

#include <algorithm>
#include <cstring>

#include "l2c_sdp_hooks.h"
#include "rfc_obx_hooks.h"

namespace {

// Rebuilds whole L2CAP frames from ACL packets and hands them to the trace decoders. acl_packet
// joins fragments per handle and direction, then frame picks a decoder from the CID and the PSM
// learned for it. signalling fills the PSM table that frame reads, so a channel's connection
// exchange has to pass before its data is recognised. SDP responses feed learn_obex_channels, and
// the channel numbers it finds decide which RFCOMM data rfcomm passes on to obex_data. The state
// lives in maps keyed by handle, so packets must arrive in traffic order.
constexpr uint16_t kPsmSdp = 0x0001;
constexpr uint16_t kPsmRfcomm = 0x0003;
// The 4-byte L2CAP header plus the largest 16-bit length; acl_packet adds 4 more for the ACL
// header it stores in front.
constexpr size_t kMaxFrame = 4 + 0xFFFF;

// HCI and L2CAP fields are little-endian, while the SDP and OBEX lengths read with be16 are
// big-endian; mixing them up swaps the bytes.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// make_msg allocates a uint8_t array, so the release must go through the same type and delete[];
// the default deleter would do neither.
struct FreeMsg {
  void operator()(BT_HDR *p) const { delete[] reinterpret_cast<uint8_t *>(p); }
};
using Msg = std::unique_ptr<BT_HDR, FreeMsg>;

// A message buffer holding exactly the bytes.
Msg make_msg(uint16_t event, const uint8_t *p, size_t len) {
  uint8_t *raw = new uint8_t[sizeof(BT_HDR) + len];
  BT_HDR *m = reinterpret_cast<BT_HDR *>(raw);
  m->event = event;
  m->len = static_cast<uint16_t>(len);
  m->offset = 0;
  m->layer_specific = 0;
  // With len 0 the source is not touched, so p may then be null.
  if (len) std::memcpy(m->data, p, len);
  return Msg(m);
}

// One data element of an SDP list, flattened (sequences are walked into).
struct Token {
  uint8_t type;
  uint16_t size;
  // Holds only the first four data bytes; size tells a 2-byte UUID 0x0003 from a longer one that
  // starts with the same value.
  uint32_t value;
};

// Flattens the elements in [p, end); false when an element runs past the end.
bool flatten(const uint8_t *p, const uint8_t *end, int depth, std::vector<Token> *out) {
  while (p < end) {
    // The top five bits are the type, the low three the size index: 0x35 is type 6 with index 5,
    // 0x19 is type 3 with index 1.
    const uint8_t type = *p >> 3, size_index = *p & 7;
    ++p;
    size_t n;
    if (size_index < 5) {
      // Indexes 0 to 4 mean 1, 2, 4, 8 and 16 data bytes; a Null element has none.
      n = type == 0 ? 0 : (1u << size_index);
    } else {
      // Indexes 5, 6 and 7 put a big-endian length of 1, 2 or 4 bytes before the data.
      const size_t lb = size_index == 5 ? 1 : size_index == 6 ? 2 : 4;
      if (static_cast<size_t>(end - p) < lb) return false;
      n = 0;
      for (size_t i = 0; i < lb; ++i) n = (n << 8) | p[i];
      p += lb;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    if (type == 6 || type == 7) {
      // The depth limit bounds the recursion, and p + n was checked above, so a nested walk stays
      // inside its parent. Tokens already pushed stay in out when the walk fails.
      if (depth > 16 || !flatten(p, p + n, depth + 1, out)) return false;
    } else {
      uint32_t v = 0;
      for (size_t i = 0; i < n && i < 4; ++i) v = (v << 8) | p[i];
      out->push_back({type, static_cast<uint16_t>(n), v});
    }
    p += n;
  }
  return true;
}

// Display type of an OBEX request by its opcode; 0 when the byte is not a request.
uint8_t obex_request_type(uint8_t op) {
  switch (op) {
    case 0x80: return 1;
    case 0x87: return 2;
    case 0x81: return 3;
    case 0x02: case 0x82: return 4;
    case 0x03: case 0x83: return 5;
    case 0x85: return 6;
    case 0xFF: return 7;
    case 0x06: case 0x86: return 8;
    default: return 0;
  }
}

// Display type of the response answering a request of display type t.
uint8_t obex_response_type(uint8_t request_type) {
  switch (request_type) {
    case 1: return 9;
    case 2: return 10;
    case 3: return 11;
    case 4: return 12;
    case 5: return 13;
    case 6: return 14;
    case 7: return 15;
    case 8: return 16;
    // With no known request the answer gets the same type as a response to request type 4.
    default: return 12;
  }
}

}  // namespace

struct L2cRouter::Reassembly {
  std::vector<uint8_t> frame;  // ACL header of the first packet, then the L2CAP bytes
  // Non-zero also marks a frame as under way, which is how an abandoned one is counted as dropped.
  size_t expected = 0;         // 4 + 4 + L2CAP length, 0 while the length is not known
};

struct L2cRouter::SdpChannel {
  // Whether the last response on this handle and role announced more to come.
  bool prev_had_cont = false;
  int pieces = 0;
  std::vector<uint8_t> list;
};

struct L2cRouter::ObexStream {
  // Begins at an OBEX packet start, because obex_data erases each packet once it is complete.
  std::vector<uint8_t> bytes;
};

L2cRouter::L2cRouter(AclHook acl_hook) : acl_hook_(acl_hook) {}
// Defined here because the maps own the nested types through unique_ptr, and the header only
// forward declares them.
L2cRouter::~L2cRouter() = default;

uint16_t L2cRouter::psm_of(uint16_t handle, uint8_t is_rcvd, uint16_t cid) const {
  auto it = psm_.find({handle, is_rcvd ? 1 : 0, cid});
  return it == psm_.end() ? 0 : it->second;
}

void L2cRouter::acl_packet(const uint8_t *pkt, size_t len, uint8_t is_rcvd) {
  // The direction is part of several map keys, so any non-zero value must become 1.
  is_rcvd = is_rcvd ? 1 : 0;
  ++stats_.acl_packets;
  const uint16_t event = is_rcvd ? 0x1100 : 0x2100;
  // A sent packet is traced as it stands, even if it is a fragment; a received one waits until its
  // frame is complete.
  if (!is_rcvd) {
    Msg m = make_msg(event, pkt, len);
    DispL2CCmd(m.get(), 0);
    if (acl_hook_) acl_hook_(m.get(), 0);
  }
  if (len < 4) {
    if (is_rcvd && acl_hook_) acl_hook_(make_msg(event, pkt, len).get(), 1);
    ++stats_.dropped_fragments;
    return;
  }
  const uint16_t hw = le16(pkt);
  // With a first word of 0x2001 the handle is 1 and pb is 2; a pb of 1 marks a continuation.
  const uint16_t handle = hw & 0x0FFF;
  const uint8_t pb = (hw >> 12) & 3;
  // The smaller of declared and present bytes: if 20 are declared and 10 are there, n is 10.
  const size_t n = std::min<size_t>(le16(pkt + 2), len - 4);
  // A start packet that holds its whole frame, with nothing pending: no copy.
  if (pb != 1 && n >= 4 && n == 4u + le16(pkt + 4) && n == len - 4) {
    auto pending = reassembly_.find({handle, is_rcvd});
    if (pending != reassembly_.end()) {
      // A new start means the rest of the pending frame will not come. The pointer is tested
      // because a finished frame leaves an empty slot in the map.
      if (pending->second && pending->second->expected) ++stats_.dropped_fragments;
      reassembly_.erase(pending);
    }
    if (is_rcvd) {
      Msg m = make_msg(event, pkt, len);
      if (acl_hook_) acl_hook_(m.get(), 1);
      DispL2CCmd(m.get(), 1);
    }
    frame(handle, is_rcvd, pkt, len);
    return;
  }
  auto &slot = reassembly_[{handle, is_rcvd}];
  if (pb != 1) {
    if (slot && slot->expected) ++stats_.dropped_fragments;  // an unfinished frame
    slot = std::make_unique<Reassembly>();
    slot->frame.assign(pkt, pkt + 4);
  } else if (!slot) {
    // Without a start there is nothing to append to. Surplus continuations after a completed frame
    // also end here, since its slot was reset.
    ++stats_.dropped_fragments;
    if (is_rcvd && acl_hook_) acl_hook_(make_msg(event, pkt, len).get(), 1);
    return;
  }
  Reassembly &r = *slot;
  r.frame.insert(r.frame.end(), pkt + 4, pkt + 4 + n);
  // Six bytes are the ACL header plus the L2CAP length field, which a short start packet may not
  // reach. A length of 100 gives 108: both 4-byte headers and the payload.
  if (r.expected == 0 && r.frame.size() >= 6) r.expected = 8 + le16(r.frame.data() + 4);
  if (r.frame.size() > kMaxFrame + 4) r.frame.resize(kMaxFrame + 4);
  if (r.expected == 0 || r.frame.size() < r.expected) return;

  r.frame.resize(r.expected);
  // The frame as one ACL packet: a start packet carrying the whole frame.
  const uint16_t data_len = static_cast<uint16_t>(r.frame.size() - 4);
  // The stored header describes only the first fragment, so the boundary bits become 2 and the
  // length covers the joined data. A 108-byte frame gets data length 104.
  if (pb == 1 || le16(r.frame.data() + 2) != data_len) {
    r.frame[1] = static_cast<uint8_t>((r.frame[1] & 0xCF) | 0x20);
    r.frame[2] = static_cast<uint8_t>(data_len);
    r.frame[3] = static_cast<uint8_t>(data_len >> 8);
  }
  // The bytes are moved out first because slot.reset() destroys the object that r refers to.
  std::vector<uint8_t> whole = std::move(r.frame);
  slot.reset();
  if (is_rcvd) {
    Msg m = make_msg(event, whole.data(), whole.size());
    if (acl_hook_) acl_hook_(m.get(), 1);
    DispL2CCmd(m.get(), 1);
  }
  frame(handle, is_rcvd, whole.data(), whole.size());
}

// Needs at least 8 bytes in acl_pkt; both callers ensure it, so len - 8 cannot wrap.
void L2cRouter::frame(uint16_t handle, uint8_t is_rcvd, const uint8_t *acl_pkt, size_t len) {
  ++stats_.frames;
  const uint16_t cid = le16(acl_pkt + 6);
  const uint8_t *p = acl_pkt + 8;
  const size_t n = len - 8;
  if (cid == 0x0001 || cid == 0x0005) {
    ++stats_.signalling_frames;
    if (cid == 0x0001) signalling(handle, is_rcvd, p, n);
    return;
  }
  // If the upper router declines the frame, it goes on to the PSM lookup below.
  if (cid == TRACE_CID_AMP && upper_.frame(handle, is_rcvd, cid, 0, p, n)) return;
  switch (psm_of(handle, is_rcvd, cid)) {
    case kPsmSdp:
      ++stats_.sdp_frames;
      sdp(handle, is_rcvd, p, n);
      return;
    case kPsmRfcomm:
      ++stats_.rfcomm_frames;
      rfcomm(handle, is_rcvd, p, n);
      return;
    default:
      if (upper_.frame(handle, is_rcvd, cid, psm_of(handle, is_rcvd, cid), p, n)) return;
      ++stats_.unknown_channel_frames;
      return;
  }
}

// Walks all commands packed in one frame. pos advances only by amounts checked against the
// remaining length, so len - pos cannot wrap.
void L2cRouter::signalling(uint16_t handle, uint8_t is_rcvd, const uint8_t *p, size_t len) {
  size_t pos = 0;
  while (len - pos >= 4) {
    const uint8_t code = p[pos];
    const uint16_t clen = le16(p + pos + 2);
    const uint8_t *d = p + pos + 4;
    if (clen > len - pos - 4) break;
    const uint8_t other = is_rcvd ? 0 : 1;
    // The request carries the PSM, then the requester's CID; both wait in pending_ until the
    // response tells the other CID.
    if ((code == 2 || code == 12) && clen >= 4) {
      pending_[{handle, is_rcvd, le16(d + 2)}] = le16(d);
    } else if ((code == 3 || code == 13) && clen >= 6) {
      const uint16_t dcid = le16(d), scid = le16(d + 2), result = le16(d + 4);
      // The requester sent the request the other way.
      auto it = pending_.find({handle, other, scid});
      // Result 1 means still pending, so the request is kept for the final response; other
      // non-zero results just drop it.
      if (it != pending_.end() && result != 1) {
        if (result == 0) {
          // Frames to the requester carry its CID, frames to the responder the other.
          psm_[{handle, static_cast<uint8_t>(other ? 0 : 1), scid}] = it->second;
          psm_[{handle, other, dcid}] = it->second;
          // The local CID goes first: the requester's when the response was received, the
          // responder's when it was sent.
          upper_.channel_open(handle, it->second, is_rcvd ? scid : dcid, is_rcvd ? dcid : scid);
        }
        pending_.erase(it);
      }
    } else if (code == 7 && clen >= 4) {
      const uint16_t dcid = le16(d), scid = le16(d + 2);
      psm_.erase({handle, is_rcvd, scid});
      psm_.erase({handle, other, dcid});
      upper_.channel_closed(handle, is_rcvd ? scid : dcid, is_rcvd ? dcid : scid);
    }
    pos += 4 + clen;
  }
}

void L2cRouter::sdp(uint16_t handle, uint8_t is_rcvd, const uint8_t *p, size_t len) {
  Msg m = make_msg(0, p, len);
  if (len < 5) {
    DispSdp(m.get(), is_rcvd, 0);
    return;
  }
  const uint8_t id = p[0];
  const uint8_t *params = p + 5;
  // The declared parameter length is cut to what is present, so the indexes below stay inside p.
  const size_t plen = std::min<size_t>(be16(p + 3), len - 5);
  if (id == 2 || id == 4 || id == 6) {
    DispSdp(m.get(), is_rcvd, 0);
    return;
  }
  // A response: received by a client, sent by a server.
  const uint8_t role = is_rcvd ? 0 : 1;
  auto &slot = sdp_[{handle, role}];
  if (!slot) slot = std::make_unique<SdpChannel>();
  SdpChannel &st = *slot;
  bool has_cont = false;
  const uint8_t *list = nullptr;
  size_t list_len = 0;
  if (id == 3 && plen >= 4) {
    // Two 2-byte counts, then 4 bytes per handle: with three handles the continuation length sits
    // at offset 16.
    const size_t cont_at = 4 + 4 * static_cast<size_t>(be16(params + 2));
    has_cont = cont_at < plen && params[cont_at] != 0;
  } else if ((id == 5 || id == 7) && plen >= 2) {
    list_len = be16(params);
    // Strictly less, because the continuation length byte must follow the list. Otherwise list
    // stays null and the piece is not joined.
    if (list_len < plen - 2) {
      list = params + 2;
      has_cont = params[2 + list_len] != 0;
    } else {
      list_len = 0;
    }
  }
  // For three pieces of one answer a client passes 0, 1, 1 and a server 1, 1, 1. The decoder also
  // sees a non-zero continuation length by itself, so the client's first piece is still treated as
  // a part.
  const bool partial = role == 0 ? st.prev_had_cont : (has_cont || st.prev_had_cont);
  DispSdp(m.get(), is_rcvd, partial ? 1 : 0);
  if (list) {
    if (!st.prev_had_cont) {
      st.list.clear();
      st.pieces = 0;
    }
    const size_t room = kSdpFullListMax - std::min(kSdpFullListMax, st.list.size());
    st.list.insert(st.list.end(), list, list + std::min(room, list_len));
    ++st.pieces;
    if (!has_cont) {
      // A list that came in one piece was already decoded by DispSdp above.
      if (role == 0 && st.pieces > 1)
        DispSdpFullList(st.list.data(), static_cast<uint16_t>(st.list.size()), 1);
      learn_obex_channels(st.list.data(), st.list.size());
      st.list.clear();
      st.pieces = 0;
    }
  }
  // Stored last, because the partial flag and the list restart above need the previous value.
  st.prev_had_cont = id == 1 ? false : has_cont;
}

void L2cRouter::learn_obex_channels(const uint8_t *list, size_t len) {
  if (len < 2) return;
  // A search-attribute list is a sequence of records; an attribute list is one.
  const uint8_t *p = list;
  const uint8_t *end = list + len;
  std::vector<const uint8_t *> starts;
  std::vector<size_t> lens;
  // Accepts only elements with explicit length bytes: for 35 10 the data starts at q + 2 and is 16
  // bytes long.
  auto element = [&](const uint8_t *q, const uint8_t **data, size_t *n) {
    const uint8_t size_index = *q & 7;
    size_t lb = size_index == 5 ? 1 : size_index == 6 ? 2 : size_index == 7 ? 4 : 0;
    if (lb == 0 || static_cast<size_t>(end - q) < 1 + lb) return false;
    size_t v = 0;
    for (size_t i = 0; i < lb; ++i) v = (v << 8) | q[1 + i];
    if (static_cast<size_t>(end - q) < 1 + lb + v) return false;
    *data = q + 1 + lb;
    *n = v;
    return true;
  };
  const uint8_t *body;
  size_t body_len;
  if ((*p >> 3) != 6 || !element(p, &body, &body_len)) return;
  const uint8_t *q = body;
  // A record starts with an attribute id, so a sequence in first place means a list of records.
  if (body_len > 0 && (*q >> 3) == 6) {
    while (q < body + body_len) {
      const uint8_t *rec;
      size_t rec_len;
      if ((*q >> 3) != 6 || !element(q, &rec, &rec_len)) break;
      starts.push_back(rec);
      lens.push_back(rec_len);
      q = rec + rec_len;
    }
  } else {
    starts.push_back(body);
    lens.push_back(body_len);
  }
  for (size_t r = 0; r < starts.size(); ++r) {
    std::vector<Token> t;
    // The result is ignored, so tokens found before a broken element still count.
    flatten(starts[r], starts[r] + lens[r], 0, &t);
    bool obex = false;
    std::vector<uint8_t> channels;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].type == 3 && t[i].size == 2 && t[i].value == 0x0008) obex = true;
      // Flattening puts the RFCOMM UUID directly before its channel number: 19 00 03 08 05 gives
      // channel 5.
      if (t[i].type == 3 && t[i].size == 2 && t[i].value == 0x0003 && i + 1 < t.size() &&
          t[i + 1].type == 1 && t[i + 1].size == 1)
        channels.push_back(static_cast<uint8_t>(t[i + 1].value));
    }
    // The OBEX UUID may stand before or after the channel within a record, so channels are added
    // only after the full scan.
    if (obex)
      for (uint8_t scn : channels) obex_channels_.insert(scn);
  }
}

void L2cRouter::rfcomm(uint16_t handle, uint8_t is_rcvd, const uint8_t *p, size_t len) {
  Msg m = make_msg(0, p, len);
  DispRFCOMMFrame(m.get(), is_rcvd);
  if (len < 4) return;
  const uint8_t dlci = p[0] >> 2;
  const uint8_t ctrl = p[1];
  // DLCI 0 is the multiplexer's control channel. Masking 0x10 accepts UIH frames with or without
  // the poll/final bit, 0xFF and 0xEF.
  if (dlci == 0 || (ctrl & ~0x10) != 0xEF) return;
  size_t header = 3;
  size_t length = p[2] >> 1;
  // A clear low bit means a second length byte: D0 01 gives 104 + 128 = 232.
  if (!(p[2] & 1)) {
    header = 4;
    length += static_cast<size_t>(p[3]) * 128;
  }
  if (ctrl & 0x10) ++header;  // credits
  // The extra byte is the trailing checksum, which is kept out of the OBEX data.
  if (len < header + 1) return;
  length = std::min(length, len - header - 1);
  // The low DLCI bit is a direction bit, so DLCI 10 and 11 both belong to server channel 5.
  if (length && is_obex_channel(dlci >> 1)) obex_data(handle, is_rcvd, dlci, p + header, length);
}

void L2cRouter::obex_data(uint16_t handle, uint8_t is_rcvd, uint8_t dlci, const uint8_t *p,
                          size_t len) {
  auto &slot = obex_[{handle, dlci, is_rcvd}];
  if (!slot) slot = std::make_unique<ObexStream>();
  std::vector<uint8_t> &b = slot->bytes;
  b.insert(b.end(), p, p + len);
  while (b.size() >= 3) {
    // The length counts its own 3-byte header, so a smaller value cannot be valid, and accepting 0
    // would keep this loop from advancing.
    const size_t plen = be16(b.data() + 1);
    if (plen < 3) {  // not an OBEX packet start: resynchronise on the next data
      b.clear();
      ++stats_.dropped_fragments;
      return;
    }
    if (b.size() < plen) return;
    const uint8_t op = b[0];
    uint8_t type = obex_request_type(op);
    if (type != 0) {
      // Keyed without direction, because the response that looks it up travels the other way.
      obex_last_request_[{handle, dlci}] = type;
    } else {
      auto it = obex_last_request_.find({handle, dlci});
      type = obex_response_type(it == obex_last_request_.end() ? 0 : it->second);
    }
    Msg m = make_msg(0, b.data(), plen);
    // The top bit marks received: a received answer to request type 5 is 13 | 0x80 = 0x8D.
    DispObxMsg(m.get(), static_cast<uint8_t>(type | (is_rcvd ? 0x80 : 0)));
    ++stats_.obex_packets;
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(plen));
  }
}
