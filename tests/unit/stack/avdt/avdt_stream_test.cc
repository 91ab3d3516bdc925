// The stream machine over the fake L2CAP: configuring, opening the media and reporting
// channels, starting, media and reports, suspending, closing and aborting, in both roles;
// the peer's commands refused per state; the stream API's results.
#include <gtest/gtest.h>

#include <string>

#include "avdt_ccb_act.h"
#include "avdt_fixture.h"
#include "avdt_scb_act.h"
#include "fake_mx_access.h"

namespace avdt_test {
namespace {

using namespace avdt_peer;

struct Ev {
  UINT8 handle;
  UINT8 event;
  UINT8 err_code;
  UINT8 err_param;
  UINT8 label;
  bool has_addr;
};
std::vector<Ev> g_ev;
struct Media {
  Bytes payload;
  UINT32 len;
  UINT32 ts;
  UINT16 seq;
  UINT8 pt;
  UINT8 marker;
};
std::vector<Media> g_media;
std::vector<std::pair<UINT8, tAVDT_REPORT_DATA>> g_reports;
UINT16 g_delay = 0;

void record(UINT8 handle, BD_ADDR addr, UINT8 event, tAVDT_CTRL *p) {
  g_ev.push_back(Ev{handle, event, p->hdr.err_code, p->hdr.err_param, p->hdr.label, addr != nullptr});
  if (event == AVDT_DELAY_REPORT_EVT) g_delay = p->delay_rpt_cmd.delay;
}
void media(UINT8, UINT8 *p, UINT32 len, UINT32 ts, UINT16 seq, UINT8 pt, UINT8 marker) {
  g_media.push_back(Media{Bytes(p, p + len), len, ts, seq, pt, marker});
}
void report(UINT8, UINT8 type, void *p) { g_reports.emplace_back(type, *static_cast<tAVDT_REPORT_DATA *>(p)); }

// Events of one kind recorded so far.
std::vector<Ev> of(UINT8 event) {
  std::vector<Ev> v;
  for (const Ev &e : g_ev)
    if (e.event == event) v.push_back(e);
  return v;
}

constexpr UINT16 kSig = 0x40, kMedia = 0x41, kReport = 0x42;

class AvdtStream : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    pools_ = pool_free();
    fake_ = std::make_unique<kit::FakeL2cap>();
    mx_ = std::make_unique<kit::FakeMxAccess>();
    g_ev.clear();
    g_media.clear();
    g_reports.clear();
  }
  void TearDown() override {
    on_btu([] {
      for (tAVDT_SCB &s : avdt_cb.scb)
        if (s.allocated) avdt_scb_dealloc(&s, nullptr);
      for (tAVDT_CCB &c : avdt_cb.ccb)
        if (c.allocated) {
          avdt_ccb_clear_cmds(&c, nullptr);
          avdt_ccb_dealloc(&c, nullptr);
        }
    });
    mx_.reset();
    fake_.reset();
    EXPECT_EQ(pool_free(), pools_);
    BtmTest::TearDown();
  }

  // Registers, creates one end point (handle 1) and opens the signalling channel (ours).
  void up(UINT8 tsep, UINT16 psc = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_DELAY_RPT, UINT16 nsc = 0,
          bool media_cb = false) {
    on_btu([&] {
      const tAVDT_REG reg{48, 2, 4, 3, 0};
      AVDT_Register(&reg, record);
      tAVDT_CS cs{};
      cs.p_ctrl_cback = record;
      cs.p_media_cback = media_cb ? media : nullptr;
      cs.p_report_cback = report;
      cs.tsep = tsep;
      cs.mtu = 672;
      cs.flush_to = 0xFFFF;
      cs.nsc_mask = nsc;
      const uint8_t codec[] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
      std::memcpy(cs.cfg.codec_info, codec, sizeof(codec));
      cs.cfg.num_codec = 1;
      cs.cfg.psc_mask = psc;
      if (psc & AVDT_PSC_MUX) cs.cfg.mux_tsid_media = 1, cs.cfg.mux_tsid_report = 2, cs.cfg.mux_mask = AVDT_MUX_FRAG;
      UINT8 h = 0;
      ASSERT_EQ(AVDT_CreateStream(&h, &cs), AVDT_SUCCESS);
      AVDT_ConnectReq(kPeer, 0, record);
      fake_->connect_cfm(kSig, 0);
      fake_->config_cfm(kSig, cfg(0));
      fake_->config_ind(kSig, cfg(48));
    });
    calls();
    g_ev.clear();
  }
  static tL2CAP_CFG_INFO cfg(UINT16 mtu) {
    tL2CAP_CFG_INFO c{};
    c.mtu_present = mtu != 0;
    c.mtu = mtu;
    return c;
  }
  void peer(UINT16 cid, const Bytes &b) {
    on_btu([&] { fake_->data(cid, b); });
  }
  std::vector<Bytes> sig() { return fake_->take_sdus(kSig); }
  // The L2CAP calls but the writes (their SDUs are read with take_sdus).
  std::vector<std::string> calls() {
    std::vector<std::string> v;
    for (std::string &c : fake_->take_calls())
      if (c.rfind("write ", 0) != 0) v.push_back(std::move(c));
    return v;
  }
  // Our channel (asked for with L2CA_ConnectReq) accepted and configured with the peer's MTU.
  void channel_opens(UINT16 cid, UINT16 mtu = 0) {
    on_btu([&] {
      fake_->connect_cfm(cid, 0);
      fake_->config_cfm(cid, cfg(0));
      fake_->config_ind(cid, cfg(mtu));
    });
  }
  // The peer's channel connected to us and configured.
  void peer_channel(UINT16 mtu = 0) {
    on_btu([&] {
      const UINT16 cid = fake_->peer_connect(AVDT_PSM, kPeer, 5);
      fake_->config_ind(cid, cfg(mtu));
      fake_->config_cfm(cid, cfg(0));
    });
  }
  tAVDT_SCB &scb() { return avdt_cb.scb[0]; }

  // Configuration proposed by the peer to our end point 1 from its SEID 4.
  static Bytes peer_setconfig(uint8_t label, const Bytes &elems) {
    return single(label, CMD, SETCONFIG, cat({{seid(1), seid(4)}, elems}));
  }

  // A sink configured and opened by the peer (media and reporting channels up), streaming
  // when asked.
  void acceptor_open(bool stream, bool media_cb = false) {
    up(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_DELAY_RPT, 0, media_cb);
    peer(kSig, peer_setconfig(1, cat({elem(1), elem(2), sbc()})));
    on_btu([] { AVDT_ConfigRsp(1, 1, 0, 0); });
    peer(kSig, single(2, CMD, OPEN, {seid(1)}));
    peer_channel(200);
    peer_channel();
    if (stream) peer(kSig, single(3, CMD, START_SIG, {seid(1)}));
    sig();
    calls();
    g_ev.clear();
  }
  // A source that configured and opened the peer's sink 4 (with reporting), streaming when asked.
  void initiator_open(bool stream, UINT16 psc = AVDT_PSC_TRANS | AVDT_PSC_REPORT) {
    up(AVDT_TSEP_SRC, psc | AVDT_PSC_DELAY_RPT);
    on_btu([&] {
      tAVDT_CFG c = scb().cs.cfg;
      c.psc_mask = psc;
      AVDT_OpenReq(1, kPeer, 4, &c);
    });
    peer(kSig, single(0, ACC, SETCONFIG));
    peer(kSig, single(1, ACC, OPEN));
    channel_opens(kMedia, 200);
    if (psc & AVDT_PSC_REPORT) channel_opens(kReport);
    if (stream) {
      const UINT8 h = 1;
      on_btu([&] { AVDT_StartReq(&h, 1); });
      peer(kSig, single(2, ACC, START_SIG));
    }
    sig();
    calls();
    g_ev.clear();
  }
  // A media packet of the given payload from the application.
  UINT16 write(const Bytes &payload, UINT32 ts = 0x100, UINT8 m_pt = 0x60) {
    UINT16 r = 0;
    on_btu([&] {
      auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
      p->offset = 32;
      p->len = static_cast<UINT16>(payload.size());
      p->layer_specific = 0;
      std::memcpy(p->data + p->offset, payload.data(), payload.size());
      r = AVDT_WriteReq(1, p, ts, m_pt);
    });
    return r;
  }

  std::unique_ptr<kit::FakeL2cap> fake_;
  std::unique_ptr<kit::FakeMxAccess> mx_;
  std::vector<UINT16> pools_;
};

// RTP header of our stream: version 2, marker/payload type, sequence, time stamp, SSRC 0.
Bytes rtp(uint8_t m_pt, uint16_t seq, uint32_t ts, const Bytes &payload) {
  return cat({{0x80, m_pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24),
               static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0, 0, 0, 0},
              payload});
}

TEST_F(AvdtStream, AcceptorConfiguredOpenedStartedClosed) {
  up(AVDT_TSEP_SNK);
  peer(kSig, peer_setconfig(1, cat({elem(1), elem(2), sbc(), elem(8)})));
  ASSERT_EQ(of(AVDT_CONFIG_IND_EVT).size(), 1u);
  EXPECT_EQ(of(AVDT_CONFIG_IND_EVT)[0].label, 1);
  EXPECT_TRUE(sig().empty());  // the user answers
  on_btu([] { EXPECT_EQ(AVDT_ConfigRsp(1, 1, 0, 0), AVDT_SUCCESS); });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(1, ACC, SETCONFIG)});
  EXPECT_EQ(scb().state, AVDT_SCB_CONF_ST);
  EXPECT_EQ(scb().peer_seid, 4);
  EXPECT_EQ(scb().curr_cfg.psc_mask, AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_DELAY_RPT);

  // The layer answers Open itself and waits for the peer's media channel.
  peer(kSig, single(2, CMD, OPEN, {seid(1)}));
  EXPECT_EQ(sig(), std::vector<Bytes>{single(2, ACC, OPEN)});
  EXPECT_EQ(scb().state, AVDT_SCB_OPENING_ST);
  peer_channel(200);
  ASSERT_EQ(of(AVDT_OPEN_IND_EVT).size(), 1u);
  EXPECT_EQ(scb().state, AVDT_SCB_OPEN_ST);
  peer_channel();
  EXPECT_EQ(of(AVDT_REPORT_CONN_EVT).size(), 1u);
  EXPECT_EQ(AVDT_GetL2CapChannel(1), kMedia);

  peer(kSig, single(3, CMD, START_SIG, {seid(1)}));
  EXPECT_EQ(sig(), std::vector<Bytes>{single(3, ACC, START_SIG)});
  EXPECT_EQ(of(AVDT_START_IND_EVT).size(), 1u);
  EXPECT_EQ(scb().state, AVDT_SCB_STREAM_ST);

  // Delay report from the peer reaches the user and is accepted.
  peer(kSig, single(4, CMD, DELAY_RPT, {seid(1), 0x01, 0x2C}));
  EXPECT_EQ(sig(), std::vector<Bytes>{single(4, ACC, DELAY_RPT)});
  EXPECT_EQ(g_delay, 300);

  // Close: accepted, the peer closes the channels, the user hears CLOSE_IND.
  peer(kSig, single(5, CMD, CLOSE, {seid(1)}));
  EXPECT_EQ(sig(), std::vector<Bytes>{single(5, ACC, CLOSE)});
  EXPECT_EQ(scb().state, AVDT_SCB_CLOSING_ST);
  on_btu([&] { fake_->disconnect_ind(kReport, true); });
  on_btu([&] { fake_->disconnect_ind(kMedia, true); });
  EXPECT_EQ(scb().state, AVDT_SCB_IDLE_ST);
  EXPECT_EQ(of(AVDT_CLOSE_IND_EVT).size(), 1u);
  EXPECT_FALSE(scb().in_use);
}

TEST_F(AvdtStream, InitiatorConfiguresOpensStreamsAndCloses) {
  up(AVDT_TSEP_SRC);
  on_btu([&] {
    tAVDT_CFG c = scb().cs.cfg;
    EXPECT_EQ(AVDT_OpenReq(1, kPeer, 4, &c), AVDT_SUCCESS);
  });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(0, CMD, SETCONFIG, cat({{seid(4), seid(1)}, elem(1), elem(2), sbc(), elem(8)}))});
  peer(kSig, single(0, ACC, SETCONFIG));
  // The accepted configuration comes into force and Open goes out by itself.
  EXPECT_EQ(sig(), std::vector<Bytes>{single(1, CMD, OPEN, {seid(4)})});
  peer(kSig, single(1, ACC, OPEN));
  EXPECT_EQ(calls(), std::vector<std::string>{"connect psm=0x0019 cid=0x0041"});
  channel_opens(kMedia, 200);
  ASSERT_EQ(of(AVDT_OPEN_CFM_EVT).size(), 1u);
  EXPECT_EQ(of(AVDT_OPEN_CFM_EVT)[0].err_code, 0);
  // Reporting is configured: we open its channel too.
  EXPECT_EQ(calls().back(), "connect psm=0x0019 cid=0x0042");
  channel_opens(kReport);
  EXPECT_EQ(of(AVDT_REPORT_CONN_EVT).size(), 1u);

  const UINT8 h = 1;
  on_btu([&] { EXPECT_EQ(AVDT_StartReq(&h, 1), AVDT_SUCCESS); });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(2, CMD, START_SIG, {seid(4)})});
  peer(kSig, single(2, ACC, START_SIG));
  EXPECT_EQ(of(AVDT_START_CFM_EVT).size(), 1u);

  // Media: the RTP header in front, the sequence advancing, a confirmation per write.
  EXPECT_EQ(write({1, 2, 3}, 0x01020304, 0x60), AVDT_SUCCESS);
  EXPECT_EQ(write({4}, 0x200, 0xE0), AVDT_SUCCESS);
  EXPECT_EQ(fake_->take_sdus(kMedia),
            (std::vector<Bytes>{rtp(0x60, 0, 0x01020304, {1, 2, 3}), rtp(0xE0, 1, 0x200, {4})}));
  EXPECT_EQ(of(AVDT_WRITE_CFM_EVT).size(), 2u);

  on_btu([] { EXPECT_EQ(AVDT_DelayReport(1, 4, 150), AVDT_SUCCESS); });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(3, CMD, DELAY_RPT, {seid(4), 0, 150})});
  peer(kSig, single(3, ACC, DELAY_RPT));
  EXPECT_EQ(of(AVDT_DELAY_REPORT_CFM_EVT).size(), 1u);

  on_btu([] { EXPECT_EQ(AVDT_CloseReq(1), AVDT_SUCCESS); });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(4, CMD, CLOSE, {seid(4)})});
  calls();
  peer(kSig, single(4, ACC, CLOSE));
  EXPECT_EQ(calls(), (std::vector<std::string>{"disconnect_req cid=0x0042", "disconnect_req cid=0x0041"}));
  on_btu([&] {
    fake_->disconnect_cfm(kReport, 0);
    fake_->disconnect_cfm(kMedia, 0);
  });
  ASSERT_EQ(of(AVDT_CLOSE_CFM_EVT).size(), 1u);
  EXPECT_TRUE(of(AVDT_CLOSE_CFM_EVT)[0].has_addr);
  EXPECT_EQ(scb().state, AVDT_SCB_IDLE_ST);
  // No stream on the link any more: the idle timer (3 s) drops it.
  seconds(3);
  EXPECT_EQ(calls(), std::vector<std::string>{"disconnect_req cid=0x0040"});
}

TEST_F(AvdtStream, PeerRefusesConfigurationOrOpen) {
  struct Row {
    const char *name;
    Bytes answer_setconfig;  // empty: accepted, then Open refused
    UINT8 err;
    UINT8 param;
  } rows[] = {
      {"setconfig", single(0, REJ, SETCONFIG, {7, 0x29}), 0x29, 7},
      {"open", {}, 0x31, 0},
  };
  up(AVDT_TSEP_SRC);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    g_ev.clear();
    on_btu([&] {
      tAVDT_CFG c = scb().cs.cfg;
      AVDT_OpenReq(1, kPeer, 4, &c);
    });
    const UINT8 label = sig()[0][0] >> 4;
    if (!r.answer_setconfig.empty()) {
      Bytes a = r.answer_setconfig;
      a[0] = hdr(label, SINGLE, REJ);
      peer(kSig, a);
    } else {
      peer(kSig, single(label, ACC, SETCONFIG));
      peer(kSig, single(static_cast<uint8_t>((label + 1) & 15), REJ, OPEN, {0x31}));
    }
    ASSERT_EQ(of(AVDT_OPEN_CFM_EVT).size(), 1u);
    EXPECT_EQ(of(AVDT_OPEN_CFM_EVT)[0].err_code, r.err);
    EXPECT_EQ(of(AVDT_OPEN_CFM_EVT)[0].err_param, r.param);
    EXPECT_FALSE(of(AVDT_OPEN_CFM_EVT)[0].has_addr);
    EXPECT_EQ(scb().state, AVDT_SCB_IDLE_ST);
    EXPECT_FALSE(scb().in_use);
    sig();
  }
}

// Peer commands a stream cannot serve in its state, refused as listed; none reaches the user.
TEST_F(AvdtStream, PeerCommandsRefusedPerState) {
  struct Row {
    const char *name;
    UINT8 state;
    UINT8 in_use;
    UINT16 nsc;
    Bytes cmd;
    Bytes answer;
  } rows[] = {
      {"codec_mismatch", AVDT_SCB_IDLE_ST, 0, 0,
       peer_setconfig(1, cat({elem(1), elem(7, {0x00, 0x02, 0x21, 0x15})})), single(1, REJ, SETCONFIG, {0, 0x29})},
      {"setconfig_in_use", AVDT_SCB_CONF_ST, 1, 0, peer_setconfig(2, cat({elem(1), sbc()})),
       single(2, REJ, SETCONFIG, {0, 0x13})},
      {"reconfig_idle", AVDT_SCB_IDLE_ST, 0, 0, single(3, CMD, RECONFIG, cat({{seid(1)}, sbc()})),
       single(3, REJ, RECONFIG, {0, 0x14})},
      {"reconfig_nsc", AVDT_SCB_OPEN_ST, 1, AVDT_NSC_RECONFIG, single(4, CMD, RECONFIG, cat({{seid(1)}, sbc()})),
       single(4, REJ, RECONFIG, {0, 0x19})},
      {"reconfig_streaming", AVDT_SCB_STREAM_ST, 1, 0, single(5, CMD, RECONFIG, cat({{seid(1)}, sbc()})),
       single(5, REJ, RECONFIG, {0, 0x31})},
      {"security_nsc", AVDT_SCB_OPEN_ST, 1, AVDT_NSC_SECURITY, single(6, CMD, SECURITY, {seid(1), 9}),
       single(6, REJ, SECURITY, {0x19})},
      {"open_idle", AVDT_SCB_IDLE_ST, 0, 0, single(7, CMD, OPEN, {seid(1)}), single(7, REJ, OPEN, {0x31})},
      {"open_open", AVDT_SCB_OPEN_ST, 1, 0, single(8, CMD, OPEN, {seid(1)}), single(8, REJ, OPEN, {0x31})},
      {"close_conf", AVDT_SCB_CONF_ST, 1, 0, single(9, CMD, CLOSE, {seid(1)}), single(9, REJ, CLOSE, {0x31})},
      {"getconfig_idle", AVDT_SCB_IDLE_ST, 0, 0, single(10, CMD, GETCONFIG, {seid(1)}),
       single(10, REJ, GETCONFIG, {0x31})},
      {"delay_closing", AVDT_SCB_CLOSING_ST, 1, 0, single(11, CMD, DELAY_RPT, {seid(1), 0, 1}),
       single(11, REJ, DELAY_RPT, {0x31})},
      {"security_closing", AVDT_SCB_CLOSING_ST, 1, 0, single(12, CMD, SECURITY, {seid(1)}),
       single(12, REJ, SECURITY, {0x31})},
  };
  up(AVDT_TSEP_SNK);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    on_btu([&] {
      scb().state = r.state;
      scb().in_use = r.in_use;
      scb().cs.nsc_mask = r.nsc;
      scb().p_ccb = r.in_use ? &avdt_cb.ccb[0] : nullptr;
      scb().peer_seid = r.in_use ? 4 : 0;
    });
    g_ev.clear();
    peer(kSig, r.cmd);
    EXPECT_EQ(sig(), std::vector<Bytes>{r.answer});
    EXPECT_TRUE(g_ev.empty());
    EXPECT_EQ(scb().state, r.state);
  }
  on_btu([&] { scb().state = AVDT_SCB_IDLE_ST, scb().in_use = 0, scb().p_ccb = nullptr; });
}

// The peer's Abort is accepted in every state and ends the stream (with the user told once
// there was a configuration).
TEST_F(AvdtStream, AbortReceivedInEachState) {
  struct Row {
    const char *name;
    bool open;
    bool stream;
    bool opening;  // Open accepted, the peer's media channel not there yet
  } rows[] = {{"conf", false, false, false},
              {"opening", false, false, true},
              {"open", true, false, false},
              {"stream", true, true, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.open) {
      acceptor_open(r.stream);
    } else {
      up(AVDT_TSEP_SNK);
      peer(kSig, peer_setconfig(1, cat({elem(1), sbc()})));
      on_btu([] { AVDT_ConfigRsp(1, 1, 0, 0); });
      if (r.opening) peer(kSig, single(2, CMD, OPEN, {seid(1)}));
      sig();
      g_ev.clear();
    }
    g_ev.clear();
    peer(kSig, single(9, CMD, ABORT, {seid(1)}));
    EXPECT_EQ(sig(), std::vector<Bytes>{single(9, ACC, ABORT)});
    if (r.open) {
      // The stream waits in CLOSING for the peer to close the channels.
      EXPECT_EQ(scb().state, AVDT_SCB_CLOSING_ST);
      on_btu([&] {
        fake_->disconnect_ind(kReport, true);
        fake_->disconnect_ind(kMedia, true);
      });
    }
    EXPECT_EQ(scb().state, AVDT_SCB_IDLE_ST);
    EXPECT_EQ(of(AVDT_CLOSE_IND_EVT).size(), 1u);
    TearDown();
    SetUp();
  }
  // An idle stream accepts Abort too and tells nobody.
  up(AVDT_TSEP_SNK);
  peer(kSig, single(3, CMD, ABORT, {seid(1)}));
  EXPECT_EQ(sig(), std::vector<Bytes>{single(3, ACC, ABORT)});
  EXPECT_TRUE(g_ev.empty());
}

TEST_F(AvdtStream, AbortOnTheStreamTimerAndFromConf) {
  // Opened by the peer, whose media channel never comes: after 10 s we abort.
  up(AVDT_TSEP_SNK);
  peer(kSig, peer_setconfig(1, cat({elem(1), sbc()})));
  on_btu([] { AVDT_ConfigRsp(1, 1, 0, 0); });
  peer(kSig, single(2, CMD, OPEN, {seid(1)}));
  sig();
  seconds(9);
  EXPECT_TRUE(sig().empty());
  seconds(1);
  EXPECT_EQ(sig(), std::vector<Bytes>{single(0, CMD, ABORT, {seid(4)})});
  EXPECT_EQ(scb().state, AVDT_SCB_CLOSING_ST);
  peer(kSig, single(0, ACC, ABORT));
  EXPECT_EQ(scb().state, AVDT_SCB_IDLE_ST);
  ASSERT_EQ(of(AVDT_CLOSE_CFM_EVT).size(), 1u);

  // Our close while only configured is an Abort.
  g_ev.clear();
  peer(kSig, peer_setconfig(3, cat({elem(1), sbc()})));
  on_btu([] {
    AVDT_ConfigRsp(1, 3, 0, 0);
    AVDT_CloseReq(1);
  });
  EXPECT_EQ(sig(), (std::vector<Bytes>{single(3, ACC, SETCONFIG), single(1, CMD, ABORT, {seid(4)})}));
  peer(kSig, single(1, ACC, ABORT));
  EXPECT_EQ(scb().state, AVDT_SCB_IDLE_ST);
  EXPECT_EQ(of(AVDT_CLOSE_CFM_EVT).size(), 1u);
}

// Our Discover left the link's idle timer running; the peer then configures our stream: the
// link stays.
TEST_F(AvdtStream, PeerConfigurationStopsTheIdleTimer) {
  up(AVDT_TSEP_SNK);
  tAVDT_SEP_INFO seps[2];
  on_btu([&] { AVDT_DiscoverReq(kPeer, seps, 2, record); });
  peer(kSig, single(0, ACC, DISCOVER, {seid(4), 0x00}));
  EXPECT_TRUE(avdt_cb.ccb[0].timer_entry.in_use);
  peer(kSig, peer_setconfig(1, cat({elem(1), sbc()})));
  on_btu([] { AVDT_ConfigRsp(1, 1, 0, 0); });
  calls();
  seconds(3);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(scb().state, AVDT_SCB_CONF_ST);
}

TEST_F(AvdtStream, RemoveWhileStreamingClosesThenFrees) {
  initiator_open(true);
  on_btu([] { EXPECT_EQ(AVDT_RemoveStream(1), AVDT_SUCCESS); });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(3, CMD, CLOSE, {seid(4)})});
  EXPECT_TRUE(scb().allocated);
  peer(kSig, single(3, ACC, CLOSE));
  on_btu([&] {
    fake_->disconnect_cfm(kReport, 0);
    fake_->disconnect_cfm(kMedia, 0);
  });
  EXPECT_EQ(of(AVDT_CLOSE_CFM_EVT).size(), 1u);
  EXPECT_FALSE(scb().allocated);
  on_btu([] { EXPECT_EQ(AVDT_RemoveStream(1), AVDT_BAD_HANDLE); });
}

TEST_F(AvdtStream, ApiResults) {
  up(AVDT_TSEP_SRC);
  tAVDT_CFG c{};
  const UINT8 four[] = {1, 1, 1, 1}, unknown[] = {1, 3};
  UINT8 buf[8];
  struct Row {
    const char *name;
    std::function<UINT16()> call;
    UINT16 result;
  } rows[] = {
      {"open_seid_0", [&] { return AVDT_OpenReq(1, kPeer, 0, &c); }, AVDT_BAD_PARAMS},
      {"open_seid_63", [&] { return AVDT_OpenReq(1, kPeer, 63, &c); }, AVDT_BAD_PARAMS},
      {"open_bad_handle", [&] { return AVDT_OpenReq(2, kPeer, 1, &c); }, AVDT_BAD_HANDLE},
      {"config_rsp_not_in_use", [] { return AVDT_ConfigRsp(1, 0, 0, 0); }, AVDT_BAD_HANDLE},
      {"start_four", [&] { return AVDT_StartReq(four, 4); }, AVDT_BAD_PARAMS},
      {"start_none", [&] { return AVDT_StartReq(four, 0); }, AVDT_BAD_PARAMS},
      {"start_unknown", [&] { return AVDT_StartReq(unknown, 2); }, AVDT_BAD_HANDLE},
      {"start_no_link", [&] { return AVDT_StartReq(four, 1); }, AVDT_BAD_HANDLE},
      {"suspend_unknown", [&] { return AVDT_SuspendReq(unknown, 2); }, AVDT_BAD_HANDLE},
      {"close_bad_handle", [] { return AVDT_CloseReq(0); }, AVDT_BAD_HANDLE},
      {"media_buf_no_cback", [&] { return AVDT_SetMediaBuf(1, buf, 8); }, AVDT_NO_RESOURCES},
      {"media_buf_null", [&] { return AVDT_SetMediaBuf(1, nullptr, 0); }, AVDT_SUCCESS},
      {"write_data_too_long", [&] { return AVDT_WriteDataReq(1, buf, 65524, 0, 96, 0); }, AVDT_BAD_PARAMS},
      {"write_data_bad_handle", [&] { return AVDT_WriteDataReq(3, buf, 8, 0, 96, 0); }, AVDT_BAD_HANDLE},
      {"write_data_no_link", [&] { return AVDT_WriteDataReq(1, buf, 8, 0, 96, 0); }, AVDT_ERR_BAD_STATE},
      {"report_no_link", [] {
         tAVDT_REPORT_DATA r{};
         return AVDT_SendReport(1, AVDT_RTCP_PT_SR, &r);
       }, AVDT_BAD_PARAMS},
      {"create_recovery", [] {
         tAVDT_CS cs{};
         cs.p_ctrl_cback = record;
         cs.cfg.psc_mask = AVDT_PSC_RECOV;
         UINT8 h;
         return AVDT_CreateStream(&h, &cs);
       }, AVDT_BAD_PARAMS},
  };
  for (const Row &r : rows) {
    UINT16 got = 0xFFFF;
    on_btu([&] { got = r.call(); });
    EXPECT_EQ(got, r.result) << r.name;
  }
  // Requests the idle stream cannot serve are confirmed with 0x31 and no address.
  on_btu([&] {
    AVDT_ReconfigReq(1, &c);
    AVDT_SecurityReq(1, buf, 2);
  });
  ASSERT_EQ(g_ev.size(), 2u);
  EXPECT_EQ(g_ev[0].event, AVDT_RECONFIG_CFM_EVT);
  EXPECT_EQ(g_ev[1].event, AVDT_SECURITY_CFM_EVT);
  for (const Ev &e : g_ev) EXPECT_EQ(e.err_code, AVDT_ERR_BAD_STATE);
  // Media written outside STREAM is confirmed with 0x31 and freed.
  g_ev.clear();
  EXPECT_EQ(write({1, 2}), AVDT_SUCCESS);
  ASSERT_EQ(of(AVDT_WRITE_CFM_EVT).size(), 1u);
  EXPECT_EQ(of(AVDT_WRITE_CFM_EVT)[0].err_code, AVDT_ERR_BAD_STATE);
}

TEST_F(AvdtStream, ReconfigureAndSecurityBothWays) {
  acceptor_open(false);
  // The peer asks; the user accepts: the new codec comes into force.
  peer(kSig, single(4, CMD, RECONFIG, cat({{seid(1)}, sbc(0x21, 0x15, 2, 35)})));
  ASSERT_EQ(of(AVDT_RECONFIG_IND_EVT).size(), 1u);
  on_btu([] { AVDT_ReconfigRsp(1, 4, 0, 0); });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(4, ACC, RECONFIG)});
  EXPECT_EQ(scb().curr_cfg.codec_info[6], 35);
  // We ask; the peer accepts.
  on_btu([&] {
    tAVDT_CFG c = scb().curr_cfg;
    c.codec_info[6] = 30;
    AVDT_ReconfigReq(1, &c);
  });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(0, CMD, RECONFIG, cat({{seid(4)}, sbc(0x21, 0x15, 2, 30)}))});
  peer(kSig, single(0, ACC, RECONFIG));
  ASSERT_EQ(of(AVDT_RECONFIG_CFM_EVT).size(), 1u);
  EXPECT_EQ(scb().curr_cfg.codec_info[6], 30);
  // Security: the peer's data to the user, the user's answer back; ours, refused.
  peer(kSig, single(5, CMD, SECURITY, {seid(1), 0xAA}));
  ASSERT_EQ(of(AVDT_SECURITY_IND_EVT).size(), 1u);
  on_btu([] {
    UINT8 d[] = {0xBB, 0xCC};
    AVDT_SecurityRsp(1, 5, 0, d, 2);
  });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(5, ACC, SECURITY, {0xBB, 0xCC})});
  on_btu([] {
    UINT8 d[] = {1};
    AVDT_SecurityReq(1, d, 1);
  });
  EXPECT_EQ(sig(), std::vector<Bytes>{single(1, CMD, SECURITY, {seid(4), 1})});
  peer(kSig, single(1, REJ, SECURITY, {0x31}));
  ASSERT_EQ(of(AVDT_SECURITY_CFM_EVT).size(), 1u);
  EXPECT_EQ(of(AVDT_SECURITY_CFM_EVT)[0].err_code, 0x31);
}

TEST_F(AvdtStream, TwoWritesWhileCongestedThenSuspendDropsTheHeldOne) {
  initiator_open(true);
  on_btu([&] { fake_->congestion(kMedia, true); });
  EXPECT_EQ(write({1}), AVDT_SUCCESS);
  EXPECT_EQ(write({2}), AVDT_SUCCESS);
  EXPECT_TRUE(fake_->take_sdus(kMedia).empty());
  EXPECT_TRUE(g_ev.empty());  // the first is freed without a confirmation
  on_btu([&] { fake_->congestion(kMedia, false); });
  EXPECT_EQ(fake_->take_sdus(kMedia), std::vector<Bytes>{rtp(0x60, 1, 0x100, {2})});
  ASSERT_EQ(of(AVDT_WRITE_CFM_EVT).size(), 1u);
  EXPECT_EQ(of(AVDT_WRITE_CFM_EVT)[0].err_code, 0);

  // Held again, then the peer suspends: the held packet is dropped and confirmed with 0x31.
  g_ev.clear();
  on_btu([&] { fake_->congestion(kMedia, true); });
  write({3});
  peer(kSig, single(7, CMD, SUSPEND, {seid(1)}));
  EXPECT_EQ(sig(), std::vector<Bytes>{single(7, ACC, SUSPEND)});
  ASSERT_EQ(of(AVDT_WRITE_CFM_EVT).size(), 1u);
  EXPECT_EQ(of(AVDT_WRITE_CFM_EVT)[0].err_code, AVDT_ERR_BAD_STATE);
  EXPECT_EQ(of(AVDT_SUSPEND_IND_EVT).size(), 1u);
  EXPECT_EQ(scb().state, AVDT_SCB_OPEN_ST);
  EXPECT_EQ(scb().p_pkt, nullptr);
}

// Received media: the RTP header's CSRC list, extension and padding are taken off and the
// payload length given to the media callback (not the buffer's size).
TEST_F(AvdtStream, ReceivedMediaPacketsParsed) {
  acceptor_open(true, true);
  UINT8 buf[64];
  on_btu([&] { ASSERT_EQ(AVDT_SetMediaBuf(1, buf, sizeof(buf)), AVDT_SUCCESS); });
  const Bytes base = rtp(0x60, 7, 9, {});
  auto with = [&](uint8_t b0, const Bytes &rest) {
    Bytes b = base;
    b[0] = b0;
    return cat({b, rest});
  };
  struct Row {
    const char *name;
    Bytes pkt;
    bool delivered;
    Bytes payload;
  } rows[] = {
      {"plain", with(0x80, {1, 2, 3}), true, {1, 2, 3}},
      {"csrc", with(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 5}), true, {5}},
      {"extension", with(0x90, {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 6}), true, {6}},
      {"padding", with(0xA0, {7, 0, 2}), true, {7}},
      {"empty", with(0x80, {}), true, {}},
      {"padding_past_packet", with(0xA0, {1, 9}), false, {}},
      {"short", Bytes{0x80, 0x60, 0, 1}, false, {}},
      {"csrc_past_packet", with(0x8F, {1, 2}), false, {}},
      {"extension_cut", with(0x90, {0xBE}), false, {}},
      {"too_big_for_buffer", with(0x80, Bytes(64, 1)), false, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    g_media.clear();
    peer(kMedia, r.pkt);
    ASSERT_EQ(g_media.size(), r.delivered ? 1u : 0u);
    if (!r.delivered) continue;
    EXPECT_EQ(g_media[0].payload, r.payload);
    EXPECT_EQ(g_media[0].len, r.payload.size());
    EXPECT_EQ(g_media[0].seq, 7);
    EXPECT_EQ(g_media[0].ts, 9u);
    EXPECT_EQ(g_media[0].pt, 0x60);
  }
}

TEST_F(AvdtStream, ReportsSentAndReceived) {
  initiator_open(true);
  tAVDT_REPORT_DATA sr{};
  sr.sr = {1, 2, 3, 4, 5};
  tAVDT_REPORT_DATA rr{};
  rr.rr = {0x10, 0x01020304, 6, 7, 8, 9};
  tAVDT_REPORT_DATA sdes{};
  std::memcpy(sdes.cname.cname, "vexA", 5);
  on_btu([&] {
    EXPECT_EQ(AVDT_SendReport(1, AVDT_RTCP_PT_SR, &sr), AVDT_SUCCESS);
    EXPECT_EQ(AVDT_SendReport(1, AVDT_RTCP_PT_RR, &rr), AVDT_BAD_PARAMS);  // a source sends no RR
    EXPECT_EQ(AVDT_SendReport(1, AVDT_RTCP_PT_SDES, &sdes), AVDT_SUCCESS);
  });
  const Bytes want_sr = {0x80, 200, 0, 6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5};
  const Bytes want_sdes = {0x81, 202, 0, 3, 0, 0, 0, 0, 1, 4, 'v', 'e', 'x', 'A', 0, 0};
  EXPECT_EQ(fake_->take_sdus(kReport), (std::vector<Bytes>{want_sr, want_sdes}));
  // From the peer: SR, an RR with one report block, SDES; a bad type and a cut one dropped.
  const Bytes peer_rr = {0x81, 201, 0, 7, 0, 0, 0, 9, 0, 0, 0, 0, 0x10, 0, 0, 5,
                         0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9};
  for (const Bytes &b : {want_sr, peer_rr, want_sdes, Bytes{0x80, 203, 0, 1, 0, 0, 0, 0}, Bytes{0x80, 200, 0, 6, 0, 0, 0, 0, 1}})
    peer(kReport, b);
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[0].first, AVDT_RTCP_PT_SR);
  EXPECT_EQ(g_reports[0].second.sr.octet_count, 5u);
  EXPECT_EQ(g_reports[1].first, AVDT_RTCP_PT_RR);
  EXPECT_EQ(g_reports[1].second.rr.frag_lost, 0x10);
  EXPECT_EQ(g_reports[1].second.rr.packet_lost, 5u);
  EXPECT_EQ(g_reports[1].second.rr.dlsr, 9u);
  EXPECT_STREQ(reinterpret_cast<const char *>(g_reports[2].second.cname.cname), "vexA");
}

// Multiplexing: a packet above the media channel's MTU goes out in fragments with
// adaptation-layer headers and is reassembled into the peer's media buffer.
TEST_F(AvdtStream, FragmentsOutAndReassembledIn) {
  constexpr UINT16 kPsc = AVDT_PSC_TRANS | AVDT_PSC_MUX;
  initiator_open(true, kPsc);
  Bytes payload(450);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  on_btu([&] { EXPECT_EQ(AVDT_WriteDataReq(1, payload.data(), 450, 0x55, 0x60, 1), AVDT_SUCCESS); });
  const std::vector<Bytes> frags = fake_->take_sdus(kMedia);
  // Peer MTU 200: 185 payload bytes after the 3 + 12 header bytes, then 197 and 68.
  ASSERT_EQ(frags.size(), 3u);
  EXPECT_EQ(hx(Bytes(frags[0].begin(), frags[0].begin() + 15)), hx(cat({{0x09, 0x01, 0xCE}, rtp(0xE0, 0, 0x55, {})})));
  EXPECT_EQ(hx(Bytes(frags[1].begin(), frags[1].begin() + 3)), hx({0x0D, 0x01, 0x09}));
  EXPECT_EQ(hx(Bytes(frags[2].begin(), frags[2].begin() + 3)), hx({0x0D, 0x00, 0x44}));
  for (const Bytes &f : frags) EXPECT_LE(f.size(), 200u);
  ASSERT_EQ(of(AVDT_WRITE_CFM_EVT).size(), 1u);

  // The same fragments into a multiplexed sink's media buffer.
  TearDown();
  SetUp();
  up(AVDT_TSEP_SNK, kPsc, 0, true);
  peer(kSig, peer_setconfig(1, cat({elem(1), sbc(), elem(6, {0x80, 1 << 3, 1 << 3})})));
  on_btu([] { AVDT_ConfigRsp(1, 1, 0, 0); });
  peer(kSig, single(2, CMD, OPEN, {seid(1)}));
  peer_channel(200);
  peer(kSig, single(3, CMD, START_SIG, {seid(1)}));
  UINT8 buf[600];
  on_btu([&] { AVDT_SetMediaBuf(1, buf, sizeof(buf)); });
  for (const Bytes &f : frags) peer(kMedia, f);
  ASSERT_EQ(g_media.size(), 1u);
  EXPECT_EQ(g_media[0].payload, payload);
  EXPECT_EQ(g_media[0].marker, 1);
  EXPECT_EQ(g_media[0].pt, 0x60);

  // Each sanity check stops the walk; nothing is delivered.
  struct Row {
    const char *name;
    std::vector<Bytes> pkts;
  } rows[] = {
      {"continue_without_start", {frags[1]}},
      {"wrong_remaining", {frags[0], frags[2]}},
      {"start_below_12", {{0x09, 0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
      {"start_above_buffer", {{0x09, 0x02, 0x59, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"start_shorter_than_unit", {cat({{0x09, 0x00, 0x0C}, rtp(0x60, 0, 0, {1, 2})})}},
      {"bad_tsid", {cat({{0x19, 0x00, 0x0C}, rtp(0x60, 0, 0, {})})}},
      {"under_four_bytes", {{0x09, 0x00, 0x0C}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    g_media.clear();
    on_btu([&] { scb().frag_off = 0; });
    for (const Bytes &b : r.pkts) peer(kMedia, b);
    EXPECT_TRUE(g_media.empty());
  }
}

// The first batch of fragments is bounded by what L2CAP still holds for the channel; the
// rest follow in later batches as the queue drains.
TEST_F(AvdtStream, FragmentBatchesUnderCongestion) {
  initiator_open(true, AVDT_PSC_TRANS | AVDT_PSC_MUX);
  Bytes payload(20 * 197);
  on_btu([&] {
    fake_->congest_after(15);
    EXPECT_EQ(AVDT_WriteDataReq(1, payload.data(), static_cast<UINT32>(payload.size()), 0, 0x60, 0), AVDT_SUCCESS);
  });
  // 15 go out, the 15th reports congestion: the rest wait.
  EXPECT_EQ(fake_->take_sdus(kMedia).size(), 15u);
  EXPECT_TRUE(of(AVDT_WRITE_CFM_EVT).empty());
  on_btu([&] {
    fake_->congest_after(0);
    fake_->congestion(kMedia, false);
  });
  EXPECT_EQ(fake_->take_sdus(kMedia).size(), 6u);
  ASSERT_EQ(of(AVDT_WRITE_CFM_EVT).size(), 1u);
  EXPECT_EQ(of(AVDT_WRITE_CFM_EVT)[0].err_code, 0);
}

}  // namespace
}  // namespace avdt_test
