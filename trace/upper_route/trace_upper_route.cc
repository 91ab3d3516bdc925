#include "trace_upper_route.h"

#include <cstring>
#include <memory>

#include "av_hooks.h"
#include "hid_bnep_hooks.h"

namespace {

struct Free {
  void operator()(BT_HDR *p) const { delete[] reinterpret_cast<uint8_t *>(p); }
};
using Msg = std::unique_ptr<BT_HDR, Free>;

// A message buffer holding exactly the frame.
Msg make_msg(const uint8_t *p, size_t len, uint16_t ls) {
  if (len > 0xFFFF) len = 0xFFFF;
  Msg m(reinterpret_cast<BT_HDR *>(new uint8_t[sizeof(BT_HDR) + (len ? len : 1)]));
  m->event = 0;
  m->len = static_cast<uint16_t>(len);
  m->offset = 0;
  m->layer_specific = ls;
  if (len) std::memcpy(m->data, p, len);
  return m;
}

constexpr uint8_t kEvtConnComplete = 0x03;

}  // namespace

void UpperRoute::hci_event(const uint8_t *evt, size_t len) {
  // Connection Complete: code, length, status, handle (2), address (6, LSB first), ...
  if (evt == nullptr || len < 11 || evt[0] != kEvtConnComplete || evt[2] != 0) return;
  uint16_t handle = static_cast<uint16_t>(evt[3] | (evt[4] << 8));
  Link &l = link(handle);
  l = Link();
  // Stored most significant byte first, as the stack keeps addresses.
  for (size_t i = 0; i < BD_ADDR_LEN; ++i) l.peer[i] = evt[5 + BD_ADDR_LEN - 1 - i];
}

void UpperRoute::channel_open(uint16_t handle, uint16_t psm, uint16_t rx_cid, uint16_t tx_cid) {
  if (psm != TRACE_PSM_AVDTP) return;
  Link &l = link(handle);
  uint16_t kind;
  if (l.avdt_channels == 0)
    kind = 0;
  else if (l.avdt_channels == 2 && l.reporting)
    kind = 2;
  else
    kind = 1;
  if (l.avdt_channels < 0xFF) ++l.avdt_channels;
  avdt_kind_[{handle & 0x0FFF, 1, rx_cid}] = kind;
  avdt_kind_[{handle & 0x0FFF, 0, tx_cid}] = kind;
}

void UpperRoute::channel_closed(uint16_t handle, uint16_t rx_cid, uint16_t tx_cid) {
  auto it = avdt_kind_.find({handle & 0x0FFF, 1, rx_cid});
  if (it == avdt_kind_.end()) return;
  bool signalling = it->second == 0;
  avdt_kind_.erase(it);
  avdt_kind_.erase({handle & 0x0FFF, 0, tx_cid});
  Link &l = link(handle);
  if (signalling) {
    l.avdt_channels = 0;
    l.reporting = false;
  } else if (l.avdt_channels > 1) {
    --l.avdt_channels;
  }
}

// Notes whether a Set Configuration command asks for the reporting service.
void UpperRoute::avdt_signal(uint16_t handle, const uint8_t *p, size_t len) {
  // Single packet, command, signal SETCONFIG: header, signal, ACP, INT, capabilities.
  if (len < 4 || (p[0] & 0x0F) != 0x00 || (p[1] & 0x3F) != 3) return;
  size_t pos = 4;
  while (len - pos >= 2) {
    uint8_t cat = p[pos];
    size_t losc = p[pos + 1];
    if (cat == 2) link(handle).reporting = true;
    if (losc > len - pos - 2) return;
    pos += 2 + losc;
  }
}

bool UpperRoute::frame(uint16_t handle, uint8_t is_rcvd, uint16_t cid, uint16_t psm,
                       const uint8_t *p, size_t len) {
  uint8_t rx = is_rcvd ? 1 : 0;
  if (cid == TRACE_CID_AMP) {
    // The AMP manager's channel runs in enhanced retransmission mode: a 2-byte
    // control field (and the SDU length of a start segment) before the command, a
    // 2-byte frame check sequence after it. Supervisory frames carry no command.
    if (len < 4) return true;
    uint16_t control = static_cast<uint16_t>(p[0] | (p[1] << 8));
    if (control & 1) return true;
    size_t head = (control >> 14) == 1 ? 4 : 2;
    if (len < head + 2) return true;
    ++stats_.amp;
    Msg m = make_msg(p + head, len - head - 2, 0);
    DispAMPFrame(m.get(), rx, link(handle).peer);
    return true;
  }
  switch (psm) {
    case TRACE_PSM_AVDTP: {
      auto it = avdt_kind_.find({handle & 0x0FFF, rx, cid});
      uint16_t kind = it == avdt_kind_.end() ? 1 : it->second;
      if (kind == 0) avdt_signal(handle, p, len);
      ++stats_.avdtp;
      Msg m = make_msg(p, len, kind);
      DispAvdtMsg(m.get(), rx);
      return true;
    }
    case TRACE_PSM_AVCTP:
    case TRACE_PSM_AVCTP_BROWSE: {
      ++stats_.avctp;
      Msg m = make_msg(p, len, psm == TRACE_PSM_AVCTP ? 1 : 2);
      DispAvct(m.get(), rx);
      return true;
    }
    case TRACE_PSM_HID_CTRL:
    case TRACE_PSM_HID_INTR: {
      ++stats_.hid;
      Msg m = make_msg(p, len, 0);
      DispHidFrame(m.get(), rx, psm == TRACE_PSM_HID_CTRL ? 1 : 0);
      return true;
    }
    case TRACE_PSM_BNEP: {
      ++stats_.bnep;
      Msg m = make_msg(p, len, 0);
      DispBnep(m.get(), rx);
      return true;
    }
    case TRACE_PSM_TCS: {
      ++stats_.tcs;
      Msg m = make_msg(p, len, 0);
      DispTcsMsg(m.get(), rx);
      return true;
    }
    default:
      return false;
  }
}
