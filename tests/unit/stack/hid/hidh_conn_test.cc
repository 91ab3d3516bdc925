// The HID host's channels over the fake L2CAP: registration and the device table, opening
// and accepting with the security check, the transactions sent split to the peer's MTU,
// what is received on each channel, closing, and the re-page of a device that dropped
// the link on the BTU clock.
#include <cstring>

#include "hid_fixture.h"
#include "kit_hex.h"

using namespace hid_test;

namespace {

// The bytes follow i * 7 + 1 cut to eight bits: 1, 8, 15 and so on, with byte 37 wrapping to 4.
// The pattern repeats only after 256 bytes, so a piece that is lost, doubled or out of order shows
// up in a comparison. `offset` is the room left in front of the data, and the sum must fit a
// UINT16. The buffer comes from the GKI pools, so whoever takes it has to free it, or the
// comparison in TearDown fails.
BT_HDR *payload(size_t n, UINT16 offset = 20) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + offset + n + 4)));
  p->offset = offset;
  p->len = static_cast<UINT16>(n);
  p->event = p->layer_specific = 0;
  for (size_t i = 0; i < n; ++i) p->data[offset + i] = static_cast<UINT8>(i * 7 + 1);
  return p;
}

// Builds the line dev_cb writes for a callback without a packet, so ev(0, 3, 1) gives "0:3:1".
// With a packet dev_cb adds " len=N", and this string would then not match.
std::string ev(UINT8 h, UINT8 evt, UINT32 data) {
  return std::to_string(h) + ":" + std::to_string(evt) + ":" + std::to_string(data);
}

// Gives a line in the fake's call format for a channel whose CID the test reads at run time. The
// four lower-case hex digits must match that format exactly, since the lines are compared as text.
std::string cid_call(const char *what, UINT16 cid) {
  char b[48];
  std::snprintf(b, sizeof(b), "%s cid=0x%04x", what, cid);
  return b;
}

}  // namespace

// SetUp has already registered the host, so the first call here is the second registration and is
// refused. The test then deregisters, tries the API in that state and registers again, which
// leaves TearDown a registered host to take down.
TEST_F(HidTest, RegisterBothPsmsOnceAndTheApiNeedsIt) {
  on_btu([] { EXPECT_EQ(HID_HostRegister(dev_cb), HID_ERR_ALREADY_REGISTERED); });
  ASSERT_NE(l2_->app(HID_PSM_CONTROL), nullptr);
  ASSERT_NE(l2_->app(HID_PSM_INTERRUPT), nullptr);
  on_btu([] { EXPECT_EQ(HID_HostDeregister(), HID_SUCCESS); });
  EXPECT_EQ(l2_->take_calls(), (std::vector<std::string>{"deregister psm=0x0011", "deregister psm=0x0013"}));
  UINT8 h = 0;
  on_btu([&] {
    EXPECT_EQ(HID_HostDeregister(), HID_ERR_NOT_REGISTERED);
    EXPECT_EQ(HID_HostAddDev(kDev, 0, &h), HID_ERR_NOT_REGISTERED);
    EXPECT_EQ(HID_HostRemoveDev(0), HID_ERR_NOT_REGISTERED);
    EXPECT_EQ(HID_HostOpenDev(0), HID_ERR_NOT_REGISTERED);
    EXPECT_EQ(HID_HostCloseDev(0), HID_ERR_NOT_REGISTERED);
    // The last failing check gives the result (no device is in use any more); the payload
    // is taken on a refusal too (the pools are checked at the end).
    EXPECT_EQ(HID_HostWriteDev(0, HID_TRANS_DATA, 0, 0, 0, payload(4)), HID_ERR_INVALID_PARAM);
    EXPECT_EQ(HID_HostRegister(nullptr), HID_ERR_INVALID_PARAM);
    // This succeeds only if the null callback before it left the host unregistered; otherwise the
    // answer would be HID_ERR_ALREADY_REGISTERED.
    EXPECT_EQ(HID_HostRegister(dev_cb), HID_SUCCESS);
  });
}

// A handle is the record's index in hh_cb.devices, given out from 0 upwards. The test fills the
// table, checks the limits, then frees one record in the middle and expects the next new device to
// get that same index.
TEST_F(HidTest, DeviceTableTakesAnAddressAgainAndHoldsSeven) {
  EXPECT_EQ(add(0x02), 0);
  EXPECT_EQ(add(0x8001), 0);  // the same address: the same record, the new mask
  EXPECT_EQ(hh_cb.devices[0].attr_mask, 0x8001);
  // Handle 0 is taken by kDev, so the loop fills handles 1 to 6. Using i as the last address byte
  // keeps the addresses different; an equal one would get an existing record back instead of a new
  // one.
  for (UINT8 i = 1; i < HID_HOST_MAX_DEVICES; ++i) {
    BD_ADDR a = {0x00, 0x1B, 0xDC, 0x0F, 0x22, i};
    EXPECT_EQ(add(0, a), i);
  }
  UINT8 h = 0xFF;
  on_btu([&] {
    EXPECT_EQ(HID_HostAddDev(kStranger, 0, &h), HID_ERR_NO_RESOURCES);
    // Handles run from 0 to 6, so 7 is the first one outside the table.
    EXPECT_EQ(HID_HostRemoveDev(7), HID_ERR_INVALID_PARAM);
    EXPECT_EQ(HID_HostOpenDev(7), HID_ERR_INVALID_PARAM);
    EXPECT_EQ(HID_HostCloseDev(3), HID_ERR_NO_CONNECTION);
    EXPECT_EQ(HID_HostWriteDev(3, HID_TRANS_DATA, 0, 0, 0, payload(4)), HID_ERR_NO_CONNECTION);
    EXPECT_EQ(HID_HostRemoveDev(3), HID_SUCCESS);
    // After the removal the same handle gives HID_ERR_INVALID_PARAM, where a device in the table
    // without a connection gave HID_ERR_NO_CONNECTION. The two results tell a free record from an
    // idle one.
    EXPECT_EQ(HID_HostWriteDev(3, HID_TRANS_DATA, 0, 0, 0, nullptr), HID_ERR_INVALID_PARAM);
    EXPECT_EQ(HID_HostAddDev(kStranger, 0, &h), HID_SUCCESS);
  });
  EXPECT_EQ(h, 3);
}

// Both channels ask for authentication and encryption, whatever the device's security bit
// or the level asked for; the bit only picks the control channel's service record.
TEST_F(HidTest, SecurityRecordsDemandAuthenticationAndEncryptionOnBothChannels) {
  on_btu([] { EXPECT_EQ(HID_HostSetSecurityLevel("", 0), HID_SUCCESS); });
  const UINT16 both = BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT | BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT;
  int found = 0;
  for (const auto &r : btm_cb.serv_recs) {
    // An entry counts only while its in-use bit is set. Of the service ids 32 to 34, the last
    // belongs to the interrupt PSM and the other two to the control PSM.
    if (!(r.security_flags & BTM_SEC_SERV_IN_USE) || r.service_id < 32 || r.service_id > 34) continue;
    ++found;
    EXPECT_EQ(r.security_flags & both, both) << "service " << int(r.service_id);
    EXPECT_EQ(r.psm, r.service_id == 34 ? HID_PSM_INTERRUPT : HID_PSM_CONTROL);
  }
  // Without this count the test would pass when the loop matched no record at all, as none of the
  // checks inside it would have run.
  EXPECT_EQ(found, 3);
}

struct OpenCase {
  const char *name;
  UINT16 mask;
  unsigned chan;
};
class HidOpenTest : public HidTest, public ::testing::WithParamInterface<OpenCase> {};

// The security answer is held back so that each step can be seen alone. The control channel
// connects first, and its configuration request goes out while the check is still pending. The
// interrupt channel is requested only once the answer arrives, and OPEN is reported only when both
// channels are configured in both directions.
TEST_P(HidOpenTest, OriginatedControlSecurityInterruptThenBothConfigured) {
  const OpenCase &c = GetParam();
  UINT8 h = add(c.mask);
  mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
  on_btu([&] {
    EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS);
    EXPECT_EQ(HID_HostOpenDev(h), HID_ERR_CONN_IN_PROCESS);
    l2_->connect_cfm(conn(h).ctrl_cid, 0);
  });
  // The fake numbers its channels from 0x0040 in the order they are made, so control gets 0x0040
  // here and interrupt 0x0041 below.
  EXPECT_EQ(l2_->take_calls(), (std::vector<std::string>{"connect psm=0x0011 cid=0x0040", "config_req cid=0x0040 mtu=640"}));
  const tL2CAP_CFG_INFO *ours = l2_->config_req_of(0x0040);
  ASSERT_NE(ours, nullptr);
  EXPECT_TRUE(ours->flush_to_present);
  EXPECT_EQ(ours->flush_to, 0xFFFF);
  EXPECT_EQ(mx_->take_calls(),
            std::vector<std::string>{"access orig=1 psm=0x0011 proto=6 chan=" + std::to_string(c.chan) + " -> hold"});
  on_btu([&] { mx_->answer(); });
  EXPECT_EQ(l2_->take_calls(), std::vector<std::string>{"connect psm=0x0013 cid=0x0041"});
  on_btu([&] {
    l2_->connect_cfm(0x0041, 0);
    l2_->config_ind(0x0040, cfg(1000));  // more than ours: the send limit stays 640
    l2_->config_cfm(0x0040, cfg(0));
    l2_->config_ind(0x0041, cfg(0));
    // Three of the four configuration steps are done at this point. The last one, the peer's
    // confirmation on the interrupt channel, is what brings the OPEN event.
    EXPECT_TRUE(g_events.empty());
    l2_->config_cfm(0x0041, cfg(0));
  });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_OPEN, h)});
  EXPECT_EQ(conn(h).rem_mtu_size, 640);
  EXPECT_EQ(hh_cb.devices[h].state, HID_DEV_CONNECTED);
  on_btu([&] { EXPECT_EQ(HID_HostOpenDev(h), HID_ERR_ALREADY_CONN); });
}

INSTANTIATE_TEST_SUITE_P(Mask, HidOpenTest,
                         ::testing::Values(OpenCase{"NoSecurityBit", 0x0000, 2}, OpenCase{"SecurityBit", 0x8000, 1}),
                         [](const auto &i) { return std::string(i.param.name); });

// A transaction goes out in packets of at most the peer's MTU; each row is one write with
// the packets' header bytes and lengths.
struct SendCase {
  const char *name;
  UINT16 peer_mtu;
  UINT8 type, param;
  UINT16 data;
  UINT8 report_id;
  int payload;     // -1: none
  UINT16 offset;   // of the caller's buffer
  // The length counts the header byte too, so a packet of length 640 carries 639 bytes of payload.
  std::vector<std::pair<UINT8, UINT16>> packets;  // header, length
};
class HidSendTest : public HidTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(HidSendTest, SplitToThePeersMtu) {
  const SendCase &c = GetParam();
  UINT8 h = opened(c.peer_mtu);
  // DATA goes out on the interrupt channel and the other types in the table on the control
  // channel, so the test has to collect the packets from the matching CID.
  const bool ctrl = c.type != HID_TRANS_DATA;
  const UINT16 cid = ctrl ? conn(h).ctrl_cid : conn(h).intr_cid;
  tHID_STATUS st = 0xFF;
  on_btu([&] {
    st = HID_HostWriteDev(h, c.type, c.param, c.data, c.report_id,
                          c.payload < 0 ? nullptr : payload(static_cast<size_t>(c.payload), c.offset));
  });
  EXPECT_EQ(st, HID_SUCCESS);
  auto sdus = l2_->take_sdus(cid);
  ASSERT_EQ(sdus.size(), c.packets.size());
  std::vector<UINT8> body;
  for (size_t i = 0; i < sdus.size(); ++i) {
    ASSERT_FALSE(sdus[i].empty());
    EXPECT_EQ(sdus[i][0], c.packets[i].first) << "packet " << i;
    EXPECT_EQ(sdus[i].size(), c.packets[i].second) << "packet " << i;
    // Each packet's header byte is left out, which joins the pieces back into one payload for the
    // comparison below.
    body.insert(body.end(), sdus[i].begin() + 1, sdus[i].end());
  }
  // The payload arrives whole and in order.
  if (c.payload > 0 && c.report_id == 0) {
    ASSERT_GE(body.size(), static_cast<size_t>(c.payload));
    for (int i = 0; i < c.payload; ++i) ASSERT_EQ(body[i], static_cast<UINT8>(i * 7 + 1)) << "byte " << i;
  }
}

// The header is the type in the high four bits and the parameter in the low four; continuations
// change 0xA to 0xB and keep the parameter. With MTU 640, 1000 bytes split into 639 and 361,
// giving lengths 640 and 362. A last packet that is exactly full is followed by a bare header: 639
// bytes give 640 and 1, and 1278 bytes give 640, 640 and 1, while 638 bytes fit in one packet of
// 639. With MTU 48, 100 bytes split into 47, 47 and 6.
INSTANTIATE_TEST_SUITE_P(
    Vectors, HidSendTest,
    ::testing::Values(
        SendCase{"Data1000AtMtu640", 640, HID_TRANS_DATA, 2, 0, 0, 1000, 20, {{0xA2, 640}, {0xB2, 362}}},
        SendCase{"Data639AtMtu640ThenEmptyDatc", 640, HID_TRANS_DATA, 2, 0, 0, 639, 20, {{0xA2, 640}, {0xB2, 1}}},
        SendCase{"Data638AtMtu640", 640, HID_TRANS_DATA, 2, 0, 0, 638, 20, {{0xA2, 639}}},
        SendCase{"Data1278AtMtu640", 640, HID_TRANS_DATA, 2, 0, 0, 1278, 20, {{0xA2, 640}, {0xB2, 640}, {0xB2, 1}}},
        SendCase{"Mtu1000OfferedSends640", 1000, HID_TRANS_DATA, 1, 0, 0, 700, 20, {{0xA1, 640}, {0xB1, 62}}},
        SendCase{"Mtu48", 48, HID_TRANS_DATA, 1, 0, 0, 100, 20, {{0xA1, 48}, {0xB1, 48}, {0xB1, 7}}},
        SendCase{"NoHeadroomCopied", 640, HID_TRANS_DATA, 2, 0, 0, 10, 0, {{0xA2, 11}}},
        SendCase{"SetReportOnControl", 640, HID_TRANS_SET_REPORT, 2, 0, 0, 3, 20, {{0x52, 4}}},
        SendCase{"SetProtocol", 640, HID_TRANS_SET_PROTOCOL, 0, 0, 0, -1, 0, {{0x70, 1}}},
        SendCase{"SetIdleRate", 640, HID_TRANS_SET_IDLE, 0, 0x1234, 0, -1, 0, {{0x90, 2}}},
        SendCase{"VirtualCableUnplug", 640, HID_TRANS_CONTROL, 5, 0, 0, -1, 0, {{0x15, 1}}}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(HidTest, GetReportWithIdAndBufferSize) {
  UINT8 h = opened();
  // Parameter 0x09 has bit 0x08 set, which asks for the buffer size to be sent. The packet is the
  // header 0x49, the report id 3, then 200 as two bytes with the low one first, C8 00. In the
  // second write the parameter is 0x01, so the 200 passed there is not sent.
  on_btu([&] { EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_GET_REPORT, 0x09, 200, 3, nullptr), HID_SUCCESS); });
  auto sdus = l2_->take_sdus(conn(h).ctrl_cid);
  ASSERT_EQ(sdus.size(), 1u);
  EXPECT_EQ(kit::hex(sdus[0].data(), sdus[0].size(), " "), "49 03 C8 00");
  // Without the size bit nor an id: the header alone; SET_IDLE carries the data's low byte.
  on_btu([&] {
    HID_HostWriteDev(h, HID_TRANS_GET_REPORT, 0x01, 200, 0, nullptr);
    HID_HostWriteDev(h, HID_TRANS_SET_IDLE, 0, 0x1234, 0, nullptr);
  });
  sdus = l2_->take_sdus(conn(h).ctrl_cid);
  ASSERT_EQ(sdus.size(), 2u);
  EXPECT_EQ(kit::hex(sdus[0].data(), sdus[0].size(), " "), "41");
  EXPECT_EQ(kit::hex(sdus[1].data(), sdus[1].size(), " "), "90 34");
}

// The host takes the payload whether it sends it or refuses it, so the caller must not free it
// after an error. A buffer left behind on one of these paths makes the pool comparison in TearDown
// fail.
TEST_F(HidTest, WriteRefusalsConsumeThePayload) {
  UINT8 h = opened();
  on_btu([&] {
    EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATAC, 0, 0, 0, payload(5)), HID_ERR_INVALID_PARAM);
    EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_HANDSHAKE, 0, 0, 0, payload(5)), HID_ERR_INVALID_PARAM);
    l2_->congestion(conn(h).intr_cid, true);
    EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, 0, 0, 0, payload(5)), HID_ERR_CONGESTED);
    l2_->congestion(conn(h).intr_cid, false);
    EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, 0, 0, 0, payload(5)), HID_SUCCESS);
  });
  // L2CAP congesting on the first piece of a long write ends the write.
  l2_->congest_after(1);
  on_btu([&] { EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, 0, 0, 0, payload(1000)), HID_ERR_CONGESTED); });
  // One of the two packets is the 5-byte write that succeeded above and was not collected. The
  // other is the first 639 bytes of the long write; its remaining 361 bytes are not sent, although
  // L2CAP did take the first piece.
  EXPECT_EQ(l2_->take_sdus(conn(h).intr_cid).size(), 2u);
}

// Received frames by channel: the event, its data and the packet the callback gets (the
// header taken off), or nothing.
struct RxCase {
  const char *name;
  bool ctrl;
  const char *hex;
  // The handle is left out, because the test puts it in front of the string when it compares.
  std::string event;  // "" none; "EVT:DATA" or "EVT:DATA len=N"
};
class HidRxTest : public HidTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(HidRxTest, ReportedByTypeAndChannel) {
  const RxCase &c = GetParam();
  UINT8 h = opened();
  on_btu([&] { l2_->data(c.ctrl ? conn(h).ctrl_cid : conn(h).intr_cid, kit::unhex(c.hex)); });
  if (c.event.empty()) {
    EXPECT_TRUE(g_events.empty());
  } else {
    EXPECT_EQ(g_events, std::vector<std::string>{std::to_string(h) + ":" + c.event});
  }
}

// The event data is the low four bits of the header: A1 gives 1 and B2 gives 2. DATA and DATC
// bring a packet without its header byte, so "A1 01 02 03" has length 3 and a lone "B1" has length
// 0. A handshake brings no packet even when bytes follow it. For the dropped frames the pool check
// at the end also shows that the host freed the buffer.
INSTANTIATE_TEST_SUITE_P(
    Frames, HidRxTest,
    ::testing::Values(RxCase{"IntrData", false, "A1 01 02 03", "3:1 len=3"},
                      RxCase{"IntrDatc", false, "B2 05", "4:2 len=1"},
                      RxCase{"CtrlData", true, "A3 07", "5:3 len=1"},
                      RxCase{"CtrlDatc", true, "B1", "6:1 len=0"},
                      RxCase{"Handshake3", true, "03", "7:3"},
                      RxCase{"HandshakeWithBytes", true, "00 11 22", "7:0"},
                      RxCase{"ReservedTypeDropped", false, "C0 01", ""},
                      RxCase{"HighestHeaderDropped", true, "FF", ""},
                      RxCase{"GetReportDropped", true, "41 01", ""},
                      RxCase{"OtherControlDropped", true, "13", ""},
                      // HID_CONTROL belongs to the control channel: an unplug on the
                      // interrupt channel once unplugged the device.
                      RxCase{"UnplugOnInterruptDropped", false, "15", ""},
                      RxCase{"EmptyDropped", false, "", ""},
                      RxCase{"EmptyOnControlDropped", true, "", ""}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(HidTest, DataOnAnUnknownChannelIsFreed) {
  opened();
  on_btu([&] {
    UINT16 other = l2_->peer_connect(0x0011, kStranger, 3);  // refused, but a CID the fake knows
    l2_->data(other, kit::unhex("A1 01"));
  });
  EXPECT_TRUE(g_events.empty());
}

// The frame 0x15 is type 1 with parameter 5. The host reports the unplug at once and asks for the
// interrupt channel to be closed before the control channel. CLOSE follows only after both
// disconnections are confirmed.
TEST_F(HidTest, VirtualCableUnplugClosesBothChannels) {
  UINT8 h = opened();
  const UINT16 ctrl = conn(h).ctrl_cid, intr = conn(h).intr_cid;
  on_btu([&] { l2_->data(ctrl, {0x15}); });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_VC_UNPLUG, 0)});
  EXPECT_EQ(l2_->take_calls(), (std::vector<std::string>{"disconnect_req cid=0x0041", "disconnect_req cid=0x0040"}));
  g_events.clear();
  on_btu([&] {
    l2_->disconnect_cfm(intr, 0);
    EXPECT_TRUE(g_events.empty());
    l2_->disconnect_cfm(ctrl, 0);
  });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, 0)});
  EXPECT_EQ(hh_cb.devices[h].state, HID_DEV_NO_CONN);
}

// Between the two disconnections the device is half closed: its interrupt CID is still known, but
// data arriving on it must not reach the callback. CLOSE comes when the second channel goes.
TEST_F(HidTest, InterruptDataAfterTheControlChannelClosedIsDropped) {
  UINT8 h = opened();
  const UINT16 intr = conn(h).intr_cid;
  on_btu([&] { l2_->disconnect_ind(conn(h).ctrl_cid, true); });
  l2_->take_calls();
  on_btu([&] { l2_->data(intr, kit::unhex("A1 01 02 03")); });
  EXPECT_TRUE(g_events.empty());
  on_btu([&] { l2_->disconnect_ind(intr, true); });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, 0)});
}

TEST_F(HidTest, PeerClosesWithTheKeptReason) {
  UINT8 h = opened();
  on_btu([&] {
    l2_->disconnect_ind(conn(h).intr_cid, true);
    EXPECT_TRUE(g_events.empty());
    l2_->disconnect_ind(conn(h).ctrl_cid, true);
  });
  // Indications sent with true expect an answer, so each channel gets its own disconnect_rsp,
  // while the callback hears a single CLOSE for the pair.
  EXPECT_EQ(l2_->take_calls(), (std::vector<std::string>{"disconnect_rsp cid=0x0041", "disconnect_rsp cid=0x0040"}));
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, 0)});
}

// A lost link: the ACL disconnection reason and the device's mask decide between the
// re-page and a close with a reason.
struct LostCase {
  const char *name;
  UINT16 mask;
  UINT8 acl_reason;
  bool repage;
  // Read only in the rows where `repage` is false.
  UINT32 close_reason;
};
class HidLostTest : public HidTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(HidLostTest, RepageOrClose) {
  const LostCase &c = GetParam();
  UINT8 h = opened(640, c.mask);
  on_btu([&] {
    // The reason has to be set before the channels drop, because the choice between re-page and
    // close depends on it.
    btm_acl_set_disc_reason(c.acl_reason);
    l2_->disconnect_ind(conn(h).intr_cid, false);
    l2_->disconnect_ind(conn(h).ctrl_cid, false);
  });
  if (!c.repage) {
    EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, c.close_reason)});
    return;
  }
  EXPECT_TRUE(g_events.empty());
  l2_->take_calls();
  // The delay is two seconds: nothing after the first, then RETRYING with the count 1 and a new
  // control channel after the second. Its CID is 0x0042 because the lost pair had 0x0040 and
  // 0x0041.
  seconds(1);
  EXPECT_TRUE(g_events.empty());
  seconds(1);
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_RETRYING, 1)});
  EXPECT_EQ(l2_->take_calls(), std::vector<std::string>{"connect psm=0x0011 cid=0x0042"});
}

// Only reasons 0x08 and 0x22 lead to a re-page, and only with mask bit 0x02 set and 0x04 clear;
// 0x06 has both bits, so it closes. Reasons 0x05, 0x06 and 0x18 close with HID_ERR_AUTH_FAILED,
// the other closing rows with 0.
INSTANTIATE_TEST_SUITE_P(
    Reasons, HidLostTest,
    ::testing::Values(LostCase{"TimeoutNormallyConnectable", 0x02, 0x08, true, 0},
                      LostCase{"LmpTimeoutNormallyConnectable", 0x02, 0x22, true, 0},
                      LostCase{"TimeoutReconnectInitiate", 0x06, 0x08, false, 0},
                      LostCase{"TimeoutNotConnectable", 0x00, 0x08, false, 0},
                      LostCase{"AuthFailure", 0x02, 0x05, false, HID_ERR_AUTH_FAILED},
                      LostCase{"KeyMissing", 0x00, 0x06, false, HID_ERR_AUTH_FAILED},
                      LostCase{"PairingNotAllowed", 0x00, 0x18, false, HID_ERR_AUTH_FAILED},
                      LostCase{"RemoteUser", 0x02, 0x13, false, 0}),
    [](const auto &i) { return std::string(i.param.name); });

// Each failed page is paged again until three attempts have been counted; the fourth
// failure closes.
TEST_F(HidTest, RepageEndsAfterTheThirdRetry) {
  UINT8 h = opened(640, HID_NORMALLY_CONNECTABLE);
  on_btu([&] {
    btm_acl_set_disc_reason(0x08);
    l2_->disconnect_ind(conn(h).intr_cid, false);
    l2_->disconnect_ind(conn(h).ctrl_cid, false);
  });
  // Each pass waits out the delay, sees one RETRYING with the running count, then fails that page
  // with result 4. Since the event list must hold exactly one line, a CLOSE after failures one to
  // three would be caught in the next pass. The control CID is read again each time, as every page
  // opens a new channel.
  for (UINT32 attempt = 1; attempt <= 4; ++attempt) {
    seconds(2);
    ASSERT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_RETRYING, attempt)});
    g_events.clear();
    on_btu([&] { l2_->connect_cfm(conn(h).ctrl_cid, 4); });
  }
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, HID_L2CAP_CONN_FAIL | 4)});
  g_events.clear();
  // Four seconds is twice the re-page delay, long enough for a forgotten timer to show itself.
  seconds(4);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(HidTest, CloseDevStopsTheRepage) {
  UINT8 h = opened(640, HID_NORMALLY_CONNECTABLE);
  on_btu([&] {
    btm_acl_set_disc_reason(0x08);
    l2_->disconnect_ind(conn(h).intr_cid, false);
    l2_->disconnect_ind(conn(h).ctrl_cid, false);
    // Both channels are already gone, hence the error result, but the call still cancels the
    // waiting re-page, as the four quiet seconds show.
    EXPECT_EQ(HID_HostCloseDev(h), HID_ERR_NO_CONNECTION);
  });
  seconds(4);
  EXPECT_TRUE(g_events.empty());
  // A failed page with a non-paging result closes at once.
  on_btu([&] {
    EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS);
    l2_->connect_cfm(conn(h).ctrl_cid, 2);
  });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, HID_L2CAP_CONN_FAIL | 2)});
}

// The cases run on one device in turn, and each starts with an HID_HostOpenDev that must succeed.
// This also shows that the failure before it left the record ready to be opened again.
TEST_F(HidTest, OriginateFailures) {
  UINT8 h = add();
  l2_->refuse_next_connect();
  // The open reports success even though L2CAP refuses the channel; the caller learns of the
  // failure from the CLOSE event.
  on_btu([&] { EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS); });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, HID_ERR_L2CAP_FAILED)});
  g_events.clear();
  // Security refused: the control channel goes, its close carries 15.
  mx_->set_mode(kit::FakeMxAccess::Mode::kRefuse);
  UINT16 ctrl = 0;
  on_btu([&] {
    EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS);
    ctrl = conn(h).ctrl_cid;
    l2_->connect_cfm(ctrl, 0);
  });
  // Only the last call matters, since the connection and configuration requests of this attempt
  // come before it in the list.
  EXPECT_EQ(l2_->take_calls().back(), cid_call("disconnect_req", ctrl));
  EXPECT_TRUE(g_events.empty());
  on_btu([&] { l2_->disconnect_cfm(ctrl, 0); });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, HID_ERR_AUTH_FAILED)});
  g_events.clear();
  // The interrupt channel cannot be originated.
  mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
  on_btu([&] {
    EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS);
    ctrl = conn(h).ctrl_cid;
    l2_->connect_cfm(ctrl, 0);
    // The refusal applies to the next connect, so it must be set after the control channel is up
    // and before the answer that starts the interrupt channel. Set earlier, it would hit the
    // control channel instead.
    l2_->refuse_next_connect();
    mx_->answer();
  });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, HID_L2CAP_REQ_FAIL)});
  // CLOSE was already reported before this confirmation. The control channel is still to be ended,
  // so that the next open starts from an idle device.
  on_btu([&] { l2_->disconnect_cfm(ctrl, 0); });
  g_events.clear();
  // Our configuration refused.
  mx_->set_mode(kit::FakeMxAccess::Mode::kGrant);
  on_btu([&] {
    EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS);
    l2_->connect_cfm(conn(h).ctrl_cid, 0);
    // The second argument of cfg is the result, here 1, and it comes back in the low bits of the
    // close reason.
    l2_->config_cfm(conn(h).ctrl_cid, cfg(0, 1));
  });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_CLOSE, HID_L2CAP_CFG_FAIL | 1)});
}

TEST_F(HidTest, IncomingFromTheDeviceControlFirst) {
  UINT8 h = add();
  mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
  UINT16 ctrl = 0, intr = 0;
  on_btu([&] {
    // The interrupt channel before the control one is refused with 4.
    l2_->peer_connect(HID_PSM_INTERRUPT, kDev, 1);
    ctrl = l2_->peer_connect(HID_PSM_CONTROL, kDev, 2);
  });
  // The refused interrupt channel used up CID 0x0040, so control has 0x0041. Result 1 is the
  // interim answer while the security check is held; the final result 0 for the same id follows
  // after mx_->answer().
  EXPECT_EQ(l2_->take_calls(), (std::vector<std::string>{"connect_rsp cid=0x0040 id=1 result=4 status=0",
                                                         "connect_rsp cid=0x0041 id=2 result=1 status=0"}));
  EXPECT_EQ(mx_->take_calls(), std::vector<std::string>{"access orig=0 psm=0x0011 proto=6 chan=2 -> hold"});
  on_btu([&] {
    // A second control channel while the first is in its check: 4.
    l2_->peer_connect(HID_PSM_CONTROL, kDev, 3);
    mx_->answer();
  });
  EXPECT_EQ(l2_->take_calls(),
            (std::vector<std::string>{"connect_rsp cid=0x0042 id=3 result=4 status=0",
                                      "connect_rsp cid=0x0041 id=2 result=0 status=0", "config_req cid=0x0041 mtu=640"}));
  // With control accepted, the interrupt channel is now taken. The peer's 48 is below our 640 and
  // becomes the send limit.
  on_btu([&] {
    intr = l2_->peer_connect(HID_PSM_INTERRUPT, kDev, 4);
    for (UINT16 cid : {ctrl, intr}) {
      l2_->config_ind(cid, cfg(48));
      l2_->config_cfm(cid, cfg(0));
    }
  });
  EXPECT_EQ(g_events, std::vector<std::string>{ev(h, HID_HOST_EVT_OPEN, h)});
  EXPECT_EQ(conn(h).rem_mtu_size, 48);
}

// An address not in the table and a failed security check give the peer the same result, 3. The
// check is answered at once in these modes, so no interim result 1 comes before the final one. The
// callback hears nothing of either refusal.
TEST_F(HidTest, IncomingRefusals) {
  add();
  on_btu([&] { l2_->peer_connect(HID_PSM_CONTROL, kStranger, 1); });
  EXPECT_EQ(l2_->take_calls(), std::vector<std::string>{"connect_rsp cid=0x0040 id=1 result=3 status=0"});
  mx_->set_mode(kit::FakeMxAccess::Mode::kRefuse);
  on_btu([&] { l2_->peer_connect(HID_PSM_CONTROL, kDev, 2); });
  EXPECT_EQ(l2_->take_calls(), std::vector<std::string>{"connect_rsp cid=0x0041 id=2 result=3 status=0"});
  EXPECT_TRUE(g_events.empty());
  // Refused security leaves the device free for the next attempt.
  mx_->set_mode(kit::FakeMxAccess::Mode::kGrant);
  on_btu([&] { l2_->peer_connect(HID_PSM_CONTROL, kDev, 3); });
  EXPECT_EQ(l2_->take_calls(),
            (std::vector<std::string>{"connect_rsp cid=0x0042 id=3 result=0 status=0", "config_req cid=0x0042 mtu=640"}));
}

TEST_F(HidTest, UnknownCidsInEveryCallbackAreIgnored) {
  opened();
  // The callbacks are called straight from the registered table, so the host sees CIDs the fake
  // never gave out. CID 0 is tried too, because a lookup by CID alone could match a record whose
  // field is zero. The open device must stay untouched, with no event and no L2CAP call.
  const tL2CAP_APPL_INFO *a = l2_->app(HID_PSM_CONTROL);
  on_btu([&] {
    tL2CAP_CFG_INFO c = cfg(100);
    a->pL2CA_ConnectCfm_Cb(0x0999, 0);
    a->pL2CA_ConfigInd_Cb(0x0999, &c);
    a->pL2CA_ConfigCfm_Cb(0x0999, &c);
    a->pL2CA_DisconnectInd_Cb(0x0999, FALSE);
    a->pL2CA_DisconnectCfm_Cb(0x0999, 0);
    a->pL2CA_CongestionStatus_Cb(0x0999, TRUE);
    a->pL2CA_ConnectCfm_Cb(0, 0);
  });
  EXPECT_TRUE(g_events.empty());
  EXPECT_TRUE(l2_->take_calls().empty());
}

// A security answer that comes after its control channel went is for no one: the device's
// next channel is not answered with it.
TEST_F(HidTest, LateSecurityAnswerForAGoneChannelIsIgnored) {
  UINT8 h = add();
  mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
  UINT16 first = 0;
  on_btu([&] {
    first = l2_->peer_connect(HID_PSM_CONTROL, kDev, 1);
    l2_->disconnect_ind(first, true);
    l2_->peer_connect(HID_PSM_CONTROL, kDev, 2);
  });
  // Both checks are still waiting: losing the first channel did not withdraw its check. The fake
  // answers them in the order they came, so the first answer belongs to the closed channel and
  // must not accept CID 0x0041.
  ASSERT_EQ(mx_->held(), 2u);
  l2_->take_calls();
  on_btu([&] { mx_->answer(); });  // the first channel's
  EXPECT_TRUE(l2_->take_calls().empty());
  on_btu([&] { mx_->answer(); });
  EXPECT_EQ(l2_->take_calls(),
            (std::vector<std::string>{"connect_rsp cid=0x0041 id=2 result=0 status=0", "config_req cid=0x0041 mtu=640"}));
  // Control is accepted and the device now waits for the peer's interrupt channel.
  EXPECT_EQ(conn(h).conn_state, HID_CONN_STATE_CONNECTING_INTR);
}
