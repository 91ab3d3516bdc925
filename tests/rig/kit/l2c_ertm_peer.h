// An ERTM / streaming peer for L2CAP tests, written from the Bluetooth L2CAP rules for the
// 16-bit control field and not from the stack's code: its own frame builders and parser,
// its own modulo-64 arithmetic and reassembly, the FCS through Boost.CRC. A test scripts it
// frame by frame (iframe/sframe/parse), or runs it as a whole go-back-N endpoint (Endpoint)
// through a seeded Filter that drops, duplicates and swaps whole frames.
#pragma once
#include <boost/crc.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace kit::ertm {

using Bytes = std::vector<uint8_t>;

inline uint16_t crc16(const uint8_t *p, size_t n) {
  boost::crc_16_type c;  // x^16 + x^15 + x^2 + 1, reflected, initial 0: the L2CAP FCS
  c.process_bytes(p, n);
  return static_cast<uint16_t>(c.checksum());
}
inline uint8_t mod64(int v) { return static_cast<uint8_t>(((v % 64) + 64) % 64); }
inline void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline uint16_t get16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

enum Sar : uint8_t { kUnseg = 0, kStart = 1, kEnd = 2, kCont = 3 };
enum Sup : uint8_t { kRR = 0, kREJ = 1, kRNR = 2, kSREJ = 3 };

// The information payload of a frame towards the stack on channel dcid (what follows the
// basic header), FCS included; the FCS covers the basic header the fixture puts in front.
inline Bytes finish(uint16_t dcid, Bytes info, bool fcs) {
  if (!fcs) return info;
  Bytes whole;
  put16(whole, static_cast<uint16_t>(info.size() + 2));
  put16(whole, dcid);
  whole.insert(whole.end(), info.begin(), info.end());
  put16(info, crc16(whole.data(), whole.size()));
  return info;
}
inline Bytes iframe(uint16_t dcid, uint8_t tx_seq, uint8_t req_seq, Sar sar, const Bytes &payload, bool f = false,
                    int sdu_len = -1, bool fcs = true) {
  Bytes b;
  put16(b, static_cast<uint16_t>((tx_seq & 0x3F) << 1 | (f ? 0x80 : 0) | (req_seq & 0x3F) << 8 | sar << 14));
  if (sar == kStart) put16(b, static_cast<uint16_t>(sdu_len));
  b.insert(b.end(), payload.begin(), payload.end());
  return finish(dcid, b, fcs);
}
inline Bytes sframe(uint16_t dcid, Sup fn, uint8_t req_seq, bool p = false, bool f = false, bool fcs = true) {
  Bytes b;
  put16(b, static_cast<uint16_t>(1 | fn << 2 | (p ? 0x10 : 0) | (f ? 0x80 : 0) | (req_seq & 0x3F) << 8));
  return finish(dcid, b, fcs);
}

// A frame the stack sent, parsed from its L2CAP PDU (basic header first).
struct Frame {
  bool ok = false;  // long enough, length field right
  bool fcs_ok = false;
  uint16_t cid = 0;
  bool s = false;
  uint8_t tx_seq = 0, req_seq = 0, sar = 0, fn = 0;
  bool p = false, f = false;
  uint16_t sdu_len = 0;
  Bytes payload;
};
inline Frame parse(const Bytes &pdu, bool fcs) {
  Frame fr;
  size_t tail = fcs ? 2 : 0;
  if (pdu.size() < 6 + tail || get16(pdu, 0) != pdu.size() - 4) return fr;
  fr.cid = get16(pdu, 2);
  fr.fcs_ok = !fcs || crc16(pdu.data(), pdu.size() - 2) == get16(pdu, pdu.size() - 2);
  uint16_t c = get16(pdu, 4);
  fr.s = c & 1;
  fr.f = c & 0x80;
  fr.req_seq = (c >> 8) & 0x3F;
  size_t at = 6;
  if (fr.s) {
    fr.fn = (c >> 2) & 3;
    fr.p = c & 0x10;
  } else {
    fr.tx_seq = (c >> 1) & 0x3F;
    fr.sar = c >> 14;
    if (fr.sar == kStart) {
      if (pdu.size() < 8 + tail) return fr;
      fr.sdu_len = get16(pdu, 6);
      at = 8;
    }
  }
  fr.payload.assign(pdu.begin() + static_cast<long>(at), pdu.end() - static_cast<long>(tail));
  fr.ok = true;
  return fr;
}

// Drops, duplicates and swaps whole frames at rates per thousand, from a seed.
class Filter {
 public:
  Filter(unsigned drop, unsigned dup, unsigned swap, unsigned seed) : drop_(drop), dup_(dup), swap_(swap), rng_(seed) {}
  std::vector<Bytes> apply(std::vector<Bytes> in) {
    std::vector<Bytes> out;
    for (auto &b : in) {
      if (roll(drop_)) {
        ++dropped;
        continue;
      }
      out.push_back(b);
      if (roll(dup_)) {
        ++duplicated;
        out.push_back(b);
      }
    }
    for (size_t i = 1; i < out.size(); ++i)
      if (roll(swap_)) {
        std::swap(out[i - 1], out[i]);
        ++swapped;
      }
    return out;
  }
  unsigned dropped = 0, duplicated = 0, swapped = 0;

 private:
  bool roll(unsigned per_mille) { return per_mille > 0 && rng_() % 1000 < per_mille; }
  unsigned drop_, dup_, swap_;
  std::mt19937 rng_;
};

// A whole peer: sends SDUs in segments of at most mps within the stack's window, takes the
// stack's frames, acknowledges, answers polls, retransmits from the stack's REJ, SREJ or a
// final; on its own time-out it polls. Receives in sequence only (REJ once on a gap).
// Streaming: sends each frame once, never acknowledges, and keeps only whole SDUs.
class Endpoint {
 public:
  Endpoint(uint16_t dcid, bool ertm, uint8_t their_window, uint8_t my_window, uint16_t mps, bool fcs)
      : dcid_(dcid), ertm_(ertm), their_win_(their_window), my_win_(my_window), mps_(mps), fcs_(fcs) {}

  void write(const Bytes &sdu) {
    if (sdu.size() <= mps_) {
      segs_.push_back({kUnseg, 0, sdu});
      return;
    }
    for (size_t at = 0; at < sdu.size(); at += mps_) {
      size_t n = std::min<size_t>(mps_, sdu.size() - at);
      Sar s = at == 0 ? kStart : at + n == sdu.size() ? kEnd : kCont;
      segs_.push_back({s, static_cast<uint16_t>(sdu.size()),
                       Bytes(sdu.begin() + static_cast<long>(at), sdu.begin() + static_cast<long>(at + n))});
    }
  }

  // A frame the stack sent on this channel (its L2CAP PDU).
  void receive(const Bytes &pdu) {
    Frame fr = parse(pdu, fcs_);
    if (!fr.ok || !fr.fcs_ok) {
      ++bad;
      return;
    }
    if (!ertm_) {
      if (fr.s) {
        ++sframes;
        return;
      }
      if (fr.tx_seq != exp_) sdu_.reset();
      exp_ = mod64(fr.tx_seq + 1);
      take(fr);
      return;
    }
    if (fr.s) ++sframes;
    ack(fr.req_seq);
    if (fr.f && wait_f_) {
      wait_f_ = false;
      go_back(fr.req_seq);
    }
    if (fr.s) {
      if (fr.fn == kRNR) remote_busy_ = true;
      else remote_busy_ = false;
      if (fr.fn == kREJ) go_back(fr.req_seq);
      if (fr.fn == kSREJ) resend_one(fr.req_seq);
      if (fr.fn == kRR && fr.p) {}
      if (fr.p) out_.push_back(sframe(dcid_, kRR, exp_, false, true, fcs_));
      return;
    }
    if (fr.tx_seq == exp_) {
      exp_ = mod64(exp_ + 1);
      rej_sent_ = false;
      take(fr);
      out_.push_back(sframe(dcid_, kRR, exp_, false, false, fcs_));
    } else if (mod64(fr.tx_seq - exp_) < my_win_ && !rej_sent_) {
      rej_sent_ = true;
      out_.push_back(sframe(dcid_, kREJ, exp_, false, false, fcs_));
    }
  }

  // Frames towards the stack that may go now (information payloads for the fixture).
  std::vector<Bytes> take_out() {
    while (!wait_f_ && !remote_busy_ && !segs_.empty() && (!ertm_ || unacked_.size() < their_win_)) {
      Sent s{next_tx_, segs_.front()};
      segs_.pop_front();
      next_tx_ = mod64(next_tx_ + 1);
      out_.push_back(build(s));
      if (ertm_) unacked_.push_back(s);
    }
    auto o = std::move(out_);
    out_.clear();
    return o;
  }

  // The peer's own retransmission timer: a poll while frames wait or the stack was busy.
  void timeout() {
    if (!ertm_ || (unacked_.empty() && !remote_busy_)) return;
    wait_f_ = true;
    out_.push_back(sframe(dcid_, kRR, exp_, true, false, fcs_));
  }
  bool idle() const { return segs_.empty() && unacked_.empty(); }

  std::vector<Bytes> delivered;
  unsigned sframes = 0, bad = 0, sar_errors = 0;

 private:
  struct Seg {
    Sar sar;
    uint16_t sdu_len;
    Bytes data;
  };
  struct Sent {
    uint8_t seq;
    Seg seg;
  };
  Bytes build(const Sent &s) {
    return iframe(dcid_, s.seq, ertm_ ? exp_ : 0, s.seg.sar, s.seg.data, false, s.seg.sar == kStart ? s.seg.sdu_len : -1,
                  fcs_);
  }
  void ack(uint8_t req_seq) {
    if (mod64(req_seq - expected_ack_) > unacked_.size()) return;  // not ours to judge here
    while (expected_ack_ != req_seq) {
      unacked_.pop_front();
      expected_ack_ = mod64(expected_ack_ + 1);
    }
  }
  void go_back(uint8_t from) {
    for (auto &s : unacked_)
      if (mod64(s.seq - from) < unacked_.size()) out_.push_back(build(s));
  }
  void resend_one(uint8_t seq) {
    for (auto &s : unacked_)
      if (s.seq == seq) out_.push_back(build(s));
  }
  void take(const Frame &fr) {
    switch (fr.sar) {
      case kUnseg:
        if (sdu_) ++sar_errors;
        sdu_.reset();
        delivered.push_back(fr.payload);
        break;
      case kStart:
        if (sdu_) ++sar_errors;
        sdu_ = fr.payload;
        want_ = fr.sdu_len;
        break;
      default:
        if (!sdu_) {
          if (ertm_) ++sar_errors;
          break;
        }
        sdu_->insert(sdu_->end(), fr.payload.begin(), fr.payload.end());
        if (sdu_->size() > want_) {
          ++sar_errors;
          sdu_.reset();
        } else if (fr.sar == kEnd) {
          if (sdu_->size() == want_) delivered.push_back(*sdu_);
          else ++sar_errors;
          sdu_.reset();
        }
    }
  }
  uint16_t dcid_;
  bool ertm_;
  uint8_t their_win_, my_win_;
  uint16_t mps_;
  bool fcs_;
  uint8_t next_tx_ = 0, expected_ack_ = 0, exp_ = 0;
  bool wait_f_ = false, remote_busy_ = false, rej_sent_ = false;
  std::deque<Seg> segs_;
  std::deque<Sent> unacked_;
  std::vector<Bytes> out_;
  std::optional<Bytes> sdu_;
  uint16_t want_ = 0;
};

}  // namespace kit::ertm
