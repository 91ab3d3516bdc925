// The AV module as an A2DP source (shell A, application-layer mode) against a sink on the
// layers themselves (shell B): registration and its records and class of device, an open
// that skips a sink it cannot configure, the close, a reopen, a reconfiguration to the other
// sink and one the sink refuses at every step. tshark reads the signalling
// and agrees with what both shells printed; neither capture holds anything malformed.
#include <gtest/gtest.h>

#include <cstdio>

#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_shell_pair.h"

using kit::field;

namespace {

TEST(AvSystem, RegisterOpenSkippingA48kSinkCloseAndReopen) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  for (kit::StackShell *s : {p.a.get(), p.b.get()}) {
    EXPECT_EQ(s->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
    EXPECT_EQ(s->cmd("dm up", "dm up"), "dm up=1");
    // Page scan is on before either side pages (the controller takes commands in order).
    EXPECT_EQ(s->cmd("sync", "sync started"), "sync started status=1");
    ASSERT_NE(s->expect("sync done"), "");
  }
  // A: enable with remote-control target and controller, one audio channel.
  EXPECT_EQ(p.a->cmd("av enable 0 3", "av enable"), "av enable");
  EXPECT_EQ(p.a->expect("av cb event=ENABLE"), "av cb event=ENABLE features=0x0003");
  EXPECT_EQ(p.a->cmd("av register 40 Audio-Source 7", "av register"), "av register");
  EXPECT_EQ(p.a->expect("av co init index=1"), "av co init index=1 offered=0");
  EXPECT_EQ(p.a->expect("av cb event=REGISTER"), "av cb event=REGISTER chnl=0x40 hndl=0x41 app_id=7 status=0");

  // B: a sink that offers 48 kHz only (end point 1), then a full SBC sink (end point 2).
  EXPECT_EQ(p.b->cmd("avdt reg 672 4 4 10 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(p.b->cmd("avdt sep snk codec 0600001FFF0235", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(p.b->cmd("avdt sep snk", "avdt sep"), "avdt sep handle=2 status=0");
  EXPECT_EQ(field(p.b->cmd("a2d record 110B 0001 Sink Maker", "a2d record"), "status"), "0");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "open" : "reopen");
    EXPECT_EQ(p.a->cmd("av open " + p.addr_b + " 41 0 0", "av open"), "av open");
    if (round == 0) {
      // The signalling channel needs the link authenticated: both confirm the pairing once.
      EXPECT_NE(p.a->expect("dm SP_CFM_REQ addr=" + p.addr_b), "");
      EXPECT_NE(p.b->expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
      EXPECT_NE(p.a->cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "");
      EXPECT_NE(p.b->cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
    }
    EXPECT_EQ(p.a->expect("av co disc_res"), "av co disc_res hndl=0x41 seps=2 snks=2 addr=" + p.addr_b);
    EXPECT_EQ(p.a->expect("av co getconfig hndl=0x41 seid=1"),
              "av co getconfig hndl=0x41 seid=1 peer=0600001FFF0235 result=10 cfg=-");
    EXPECT_EQ(p.a->expect("av co getconfig hndl=0x41 seid=2"),
              "av co getconfig hndl=0x41 seid=2 peer=060000FFFF0235 result=0 cfg=06000021150235");
    // B sees the preferred element: 44.1 kHz, joint stereo, 16 blocks, 8 subbands, loudness, 2-53.
    EXPECT_EQ(p.b->expect("avdt cfg handle=2"), "avdt cfg handle=2 psc=0x0002 codec=06000021150235");
    EXPECT_EQ(p.b->cmd("avdt answer config 2 accept", "avdt answer"), "avdt answer status=0");
    EXPECT_NE(p.a->expect("av co open hndl=0x41 type=0 cfg=06000021150235"), "");
    EXPECT_EQ(p.a->expect("av cb event=OPEN"), "av cb event=OPEN hndl=0x41 addr=" + p.addr_b +
                                                   " status=0 starting=0 edr=0");
    EXPECT_NE(p.b->expect("avdt open handle=2"), "");

    EXPECT_EQ(p.a->cmd("av close 41", "av close"), "av close");
    EXPECT_NE(p.b->expect("avdt cb handle=2 event=CLOSE_IND"), "");
    EXPECT_EQ(p.a->expect("av cb event=CLOSE"), "av cb event=CLOSE hndl=0x41");
  }

  // Opened once more on B's full sink (A's end point index 1), then reconfigured to index 0,
  // the 48 kHz-only sink: A closes the stream and opens it again there.
  EXPECT_EQ(p.a->cmd("av open " + p.addr_b + " 41 0 0", "av open"), "av open");
  EXPECT_EQ(p.b->expect("avdt cfg handle=2"), "avdt cfg handle=2 psc=0x0002 codec=06000021150235");
  EXPECT_EQ(p.b->cmd("avdt answer config 2 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_EQ(field(p.a->expect("av cb event=OPEN"), "status"), "0");
  const std::string k48 = "06000011150235";  // 48 kHz, joint stereo, 16/8, loudness, 2-53
  EXPECT_EQ(p.a->cmd("av reconfig 41 1 0 " + k48, "av reconfig"), "av reconfig");
  EXPECT_NE(p.b->expect("avdt cb handle=2 event=CLOSE_IND"), "");
  EXPECT_EQ(p.b->expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0002 codec=" + k48);
  EXPECT_EQ(p.b->cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(p.b->expect("avdt open handle=1"), "");
  EXPECT_EQ(p.a->expect("av cb event=RECONFIG"), "av cb event=RECONFIG hndl=0x41 status=0");

  // B refuses every configuration: the Reconfigure, then the Set Configuration each time A
  // opens again on a new signalling link. Every refusal counts a failure and a reconnection,
  // so past 6 (three Set Configurations) A reports the stream failed and closes it; the loop
  // answers only those three, so no wait outlives a missing retry.
  EXPECT_EQ(p.a->cmd("av reconfig 41 1 0 " + k48, "av reconfig"), "av reconfig");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=RECONFIG_IND"), "");
  EXPECT_EQ(p.b->expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0000 codec=" + k48);
  EXPECT_EQ(p.b->cmd("avdt answer reconfig 1 0x29 7", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=CLOSE_IND"), "");
  for (int refusal = 0; refusal < 3; ++refusal) {
    SCOPED_TRACE("refusal " + std::to_string(refusal));
    ASSERT_EQ(p.b->expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0002 codec=" + k48);
    EXPECT_EQ(p.b->cmd("avdt answer config 1 0x29 7", "avdt answer"), "avdt answer status=0");
  }
  EXPECT_EQ(p.a->expect("av cb event=RECONFIG"), "av cb event=RECONFIG hndl=0x41 status=3");
  EXPECT_EQ(p.a->expect("av cb event=CLOSE"), "av cb event=CLOSE hndl=0x41");

  // B finds A's source record (A's scans are surely on by now).
  EXPECT_EQ(p.b->cmd("a2d find " + p.addr_a + " 110A", "a2d find"), "a2d find status=0");
  const std::string found = p.b->expect("a2d found=");
  EXPECT_EQ(found, "a2d found=1 service=\"Audio-Source\" provider=\"\" features=0x0001 avdt_version=0x0102");
  // And the remote-control records: the target with its name and categories 1, the
  // controller with categories 2.
  struct Rc {
    const char *uuid, *categories;
  };
  for (const Rc &rc : {Rc{"110C", "U16:0x0001"}, Rc{"110E", "U16:0x0002"}}) {
    SCOPED_TRACE(rc.uuid);
    EXPECT_EQ(p.b->cmd("sdpssa " + p.addr_a + " " + rc.uuid, "sdpssa"), "sdpssa started=1");
    EXPECT_EQ(p.b->expect("sdp done"), "sdp done status=0x0000");
    EXPECT_EQ(p.b->cmd(std::string("sdpfind ") + rc.uuid, "rec attr id=0x0311"),
              std::string("rec attr id=0x0311 value=") + rc.categories);
  }
  const std::string tg_name = p.b->cmd("sdpfind 110C", "rec attr id=0x0100");
  EXPECT_EQ(tg_name, "rec attr id=0x0100 value=TEXT:\"AV Remote Control Target\\x00\"");

  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0];
  // A's answers to B's three searches as tshark reads them: each record's service class
  // first, the names B printed (tshark shows the target's name without its closing NUL), and
  // category 1 in the target's 0x0311, category 2 in the controller's (the 0x110E search
  // matches the target too, whose profile list names 0x110E).
  const std::string rsp_a = "btsdp.pdu == 0x07 && hci_h4.direction == 0";
  std::vector<std::string> uuids;
  {
    std::istringstream in(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.data_element.value.uuid_16"));
    for (std::string l; std::getline(in, l);) uuids.push_back(l);
  }
  ASSERT_EQ(uuids.size(), 3u);
  EXPECT_EQ(uuids[0].substr(0, 7), "0x110a,");
  EXPECT_EQ(uuids[1].substr(0, 7), "0x110c,");
  EXPECT_EQ(uuids[2].substr(0, 7), "0x110c,");
  EXPECT_NE(uuids[2].find(",0x110e,0x0100,"), std::string::npos) << uuids[2];
  const std::string source_name = found.substr(found.find("service=\"") + 9, found.find("\" provider") - found.find("service=\"") - 9);
  const std::string target_name = tg_name.substr(tg_name.find("TEXT:\"") + 6, tg_name.size() - tg_name.find("TEXT:\"") - 6 - 5);
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.service_name"),
            source_name + "\n" + target_name + "\n" + target_name + "\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.service.avrcp.tg.supported_features.category_1"), "\n1\n1\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.service.avrcp.tg.supported_features.category_2"), "\n0\n0\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.service.avrcp.ct.supported_features.category_1"), "\n\n0\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.service.avrcp.ct.supported_features.category_2"), "\n\n1\n");
  // The class of device A wrote last carries the capturing service bit.
  const std::string cod = kit::ShellPair::fields(cap_a, "bthci_cmd.opcode == 0x0c24", "btcommon.cod.class_of_device");
  EXPECT_NE(cod.find("0x48020c"), std::string::npos) << cod;
  // A's SDP search for the sink asked for exactly 0x0001, 0x0004 and 0x0009.
  EXPECT_NE(kit::ShellPair::fields(cap_a, "btsdp.pdu == 0x06 && hci_h4.direction == 0",
                                   "btsdp.data_element.value.uuid_16")
                .find("0x110b"),
            std::string::npos);
  const std::string attrs =
      kit::ShellPair::fields(cap_a, "btsdp.pdu == 0x06 && hci_h4.direction == 0", "btsdp.service.attribute");
  EXPECT_NE(attrs.find("0x0001,0x0004,0x0009\n"), std::string::npos) << attrs;
  // A's Set Configuration went to SEID 2 with the preferred SBC element (three opens), then
  // to SEID 1 for the reconfiguration to index 0 and for each of the three refused ones.
  const std::string setcfg = "btavdtp.signal_id == 0x03 && btavdtp.message_type == 0 && hci_h4.direction == 0";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, setcfg, "btavdtp.acp_seid"), "2\n2\n2\n1\n1\n1\n1\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, setcfg, "btavdtp.codec.sbc.maximum_bitpool"), "53\n53\n53\n53\n53\n53\n53\n");
  // B's answers as A received them: four accepted, three refused with 0x29; the refused
  // Reconfigure names the codec category.
  const std::string setcfg_rsp = "btavdtp.signal_id == 0x03 && btavdtp.message_type != 0 && hci_h4.direction == 1";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, setcfg_rsp, "btavdtp.message_type"), "0x02\n0x02\n0x02\n0x02\n0x03\n0x03\n0x03\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, setcfg_rsp + " && btavdtp.message_type == 3", "btavdtp.error_code"),
            "0x29\n0x29\n0x29\n");
  const std::string rcfg_rsp = "btavdtp.signal_id == 0x05 && btavdtp.message_type == 3 && hci_h4.direction == 1";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rcfg_rsp, "btavdtp.error_code"), "0x29\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rcfg_rsp, "btavdtp.service_category"), "0x07\n");
  // The signals A sent, in order: Discover, Get Capabilities of both (B's record names
  // AVDTP 0x0102, so not Get All Capabilities), Set Configuration, Open, Close, three times;
  // to index 0: Close, Set Configuration, Open; the refused Reconfigure, Close and the three
  // Set Configurations.
  const std::string sent = kit::ShellPair::fields(cap_a, "btavdtp.message_type == 0 && hci_h4.direction == 0",
                                                  "btavdtp.signal_id");
  const std::string open_close = "0x01\n0x02\n0x02\n0x03\n0x06\n0x08\n";
  EXPECT_EQ(sent, open_close + open_close + "0x01\n0x02\n0x02\n0x03\n0x06\n" + "0x08\n0x03\n0x06\n" +
                      "0x05\n0x08\n0x03\n0x03\n0x03\n");
}

// With A's last registration gone: B's search finds neither the source nor a remote-control
// record and its AVDTP signalling link is refused.
void withdrawn(kit::ShellPair &p) {
  EXPECT_EQ(p.b->cmd("a2d find " + p.addr_a + " 110A", "a2d find"), "a2d find status=0");
  EXPECT_EQ(p.b->expect("a2d found="), "a2d found=0 service=\"\" provider=\"\" features=0x0000 avdt_version=0x0000");
  for (const char *uuid : {"110C", "110E"}) {
    SCOPED_TRACE(uuid);
    EXPECT_EQ(p.b->cmd("sdpssa " + p.addr_a + " " + uuid, "sdpssa"), "sdpssa started=1");
    EXPECT_NE(p.b->expect("sdp done"), "");
    EXPECT_EQ(p.b->cmd(std::string("sdpfind ") + uuid, "rec end"), "rec end count=0");
  }
  EXPECT_EQ(p.b->cmd("avdt connect " + p.addr_a + " 0", "avdt connect"), "avdt connect status=0");
  EXPECT_NE(p.b->expect("avdt cb handle=0 event=DISCONNECT_IND"), "");
}

// A enabled and registered again: B finds the source and its signalling link is accepted.
void offered_again(kit::ShellPair &p) {
  EXPECT_EQ(p.a->cmd("av enable 0 3", "av cb event=ENABLE"), "av cb event=ENABLE features=0x0003");
  EXPECT_EQ(p.a->cmd("av register 40 Audio-Source 7", "av cb event=REGISTER"),
            "av cb event=REGISTER chnl=0x40 hndl=0x41 app_id=7 status=0");
  EXPECT_EQ(p.b->cmd("a2d find " + p.addr_a + " 110A", "a2d find"), "a2d find status=0");
  EXPECT_EQ(field(p.b->expect("a2d found="), "features"), "0x0001");
  EXPECT_EQ(p.b->cmd("avdt connect " + p.addr_a + " 0", "avdt connect"), "avdt connect status=0");
  EXPECT_EQ(p.a->expect("av cb event=PENDING"), "av cb event=PENDING addr=" + p.addr_b);
}

// B opens: first only the signalling link (A reports it pending), then a 48 kHz proposal
// that A refuses (0xC4, category 7), then, on a new link, 44.1 kHz, which A accepts, collecting B's
// capabilities; deregistering A's channel with the stream open closes it and withdraws the
// source and remote-control records; a disable with the stream open does the same.
TEST(AvSystem, AcceptorPendingRefusalOpenAndDeregistration) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  for (kit::StackShell *s : {p.a.get(), p.b.get()}) {
    EXPECT_EQ(s->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
    EXPECT_EQ(s->cmd("dm up", "dm up"), "dm up=1");
    EXPECT_EQ(s->cmd("sync", "sync started"), "sync started status=1");
    ASSERT_NE(s->expect("sync done"), "");
  }
  EXPECT_EQ(p.a->cmd("av enable 0 3", "av enable"), "av enable");
  EXPECT_EQ(p.a->cmd("av register 40 Audio-Source 7", "av register"), "av register");
  EXPECT_EQ(p.a->expect("av cb event=REGISTER"), "av cb event=REGISTER chnl=0x40 hndl=0x41 app_id=7 status=0");
  EXPECT_EQ(p.b->cmd("avdt reg 672 4 4 10 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(p.b->cmd("avdt sep snk", "avdt sep"), "avdt sep handle=1 status=0");

  EXPECT_EQ(p.b->cmd("avdt connect " + p.addr_a + " 0", "avdt connect"), "avdt connect status=0");
  EXPECT_NE(p.a->expect("dm SP_CFM_REQ addr=" + p.addr_b), "");
  EXPECT_NE(p.b->expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(p.a->cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "");
  EXPECT_NE(p.b->cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  EXPECT_EQ(p.a->expect("av cb event=PENDING"), "av cb event=PENDING addr=" + p.addr_b);

  EXPECT_EQ(p.b->cmd("avdt discover " + p.addr_a, "avdt discover"), "avdt discover status=0");
  EXPECT_EQ(p.b->expect("avdt sep seid="), "avdt sep seid=1 in_use=0 media=0 tsep=0");
  EXPECT_EQ(p.b->cmd("avdt open 1 " + p.addr_a + " 1 codec 06000011150235", "avdt open"), "avdt open status=0");
  EXPECT_EQ(p.a->expect("av co setconfig"),
            "av co setconfig hndl=0x41 seid=1 addr=" + p.addr_b + " cfg=06000011150235 check=0xc4");
  const std::string refused = p.b->expect("avdt cb handle=1 event=OPEN_CFM");
  EXPECT_NE(refused.find("err=0xC4"), std::string::npos) << refused;
  // The refusal returns A's block to idle: B offers again on a new signalling link.
  EXPECT_EQ(p.b->cmd("avdt disconnect " + p.addr_a, "avdt disconnect"), "avdt disconnect status=0");
  EXPECT_NE(p.b->expect("avdt cb handle=0 event=DISCONNECT_IND"), "");
  EXPECT_EQ(p.b->cmd("avdt connect " + p.addr_a + " 0", "avdt connect"), "avdt connect status=0");
  EXPECT_EQ(p.a->expect("av cb event=PENDING"), "av cb event=PENDING addr=" + p.addr_b);

  EXPECT_EQ(p.b->cmd("avdt open 1 " + p.addr_a + " 1", "avdt open"), "avdt open status=0");
  EXPECT_EQ(p.a->expect("av co setconfig"),
            "av co setconfig hndl=0x41 seid=1 addr=" + p.addr_b + " cfg=06000021150235 check=0x00");
  EXPECT_EQ(p.a->expect("av co disc_res"), "av co disc_res hndl=0x41 seps=1 snks=1 addr=" + p.addr_b);
  EXPECT_EQ(p.a->expect("av cb event=OPEN"), "av cb event=OPEN hndl=0x41 addr=" + p.addr_b +
                                                 " status=0 starting=0 edr=0");
  // A collected B's capabilities through its call-out.
  EXPECT_EQ(p.a->expect("av co getconfig hndl=0x41 seid=1"),
            "av co getconfig hndl=0x41 seid=1 peer=060000FFFF0235 result=0 cfg=06000021150235");

  EXPECT_EQ(p.a->cmd("av deregister 41", "av deregister"), "av deregister");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=CLOSE_IND"), "");
  // The signalling link goes with the stream (awaited, so the refusal below is B's own connect's).
  EXPECT_NE(p.b->expect("avdt cb handle=0 event=DISCONNECT_IND"), "");
  EXPECT_EQ(p.a->expect("av cb event=CLOSE"), "av cb event=CLOSE hndl=0x41");
  withdrawn(p);
  // Disabled, enabled and registered again: the source is offered once more.
  EXPECT_EQ(p.a->cmd("av disable", "av disable"), "av disable");
  offered_again(p);

  // B opens the stream; A's disable closes it and withdraws every record as the
  // deregistration did; enabled once more, A offers the source again.
  EXPECT_EQ(p.b->cmd("avdt open 1 " + p.addr_a + " 1", "avdt open status"), "avdt open status=0");
  EXPECT_EQ(field(p.a->expect("av co setconfig"), "check"), "0x00");
  EXPECT_EQ(field(p.a->expect("av cb event=OPEN"), "status"), "0");
  EXPECT_EQ(p.a->cmd("av disable", "av disable"), "av disable");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=CLOSE_IND"), "");
  EXPECT_NE(p.b->expect("avdt cb handle=0 event=DISCONNECT_IND"), "");
  EXPECT_EQ(p.a->expect("av cb event=CLOSE"), "av cb event=CLOSE hndl=0x41");
  withdrawn(p);
  offered_again(p);

  p.expect_clean_captures();
  // A's answers to B's two Set Configurations: the refusal names 0xC4 and category 7.
  const std::string cap_a = p.caps[0];
  const std::string rsp = "btavdtp.signal_id == 0x03 && hci_h4.direction == 0";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp, "btavdtp.message_type"), "0x03\n0x02\n0x02\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp, "btavdtp.error_code"), "0xc4\n\n\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp, "btavdtp.service_category"), "0x07\n\n\n");
  // The class of device: the capturing bit set at registration, cleared at deregistration,
  // set again by the registration after the second enable, cleared by the disable, set again.
  const std::string cod = kit::ShellPair::fields(cap_a, "bthci_cmd.opcode == 0x0c24", "btcommon.cod.class_of_device");
  EXPECT_NE(cod.find("0x48020c\n"), std::string::npos) << cod;
  EXPECT_EQ(cod.substr(cod.size() < 36 ? 0 : cod.size() - 36), "0x40020c\n0x48020c\n0x40020c\n0x48020c\n") << cod;
  // A's answers to B's AVDTP connects: two refused (PSM not supported), one after the
  // deregistration and one after the disable; the last accepted.
  const std::string results =
      kit::ShellPair::fields(cap_a, "btl2cap.cmd_code == 0x03 && hci_h4.direction == 0 && btl2cap.result != 0x0001", "btl2cap.result");
  size_t refusals = 0;
  for (size_t at = results.find("0x0002"); at != std::string::npos; at = results.find("0x0002", at + 1)) ++refusals;
  EXPECT_EQ(refusals, 2u) << results;
  EXPECT_EQ(results.substr(results.size() < 7 ? 0 : results.size() - 7), "0x0000\n") << results;
}

}  // namespace
