// Voice links end to end through the stack shell. On the fake controller's synchronous-link
// model: create towards a peer without EDR eSCO, changes, removal and its reason, creation
// deferred behind sniff and role switches, incoming requests, a controller without eSCO, SCO
// packets from the controller; btmon and tshark read the captures. On btvirt: A sets up an
// eSCO link to B and removes it (btvirt carries no SCO data and tells B nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "kit_shell_pair.h"
#include "platform_tree.h"
#include "sco_link.h"

using kit::field;
using kit::StackShell;

namespace {

const std::string kPeer = "00:1B:DC:0F:10:20";

// The fake with its synchronous-link model behind a shell, an ACL link to kPeer up.
struct FakeRig {
  PlatformTree tree;
  fakectl::FakeController fc;
  fakectl::ScoLink sco;
  std::unique_ptr<StackShell> sh;
  std::string cap;

  explicit FakeRig(fakectl::ScoChip chip = {}) : sco(chip) {}

  bool start() {
    sco.attach(fc);
    cap = tree.root() + "/fake.btsnoop";
    if (!fc.open_capture(cap) || !fc.open_pty()) return fail("no capture or pty");
    std::filesystem::create_directories(tree.root() + "/shell/mnt/sdcard");  // the shell's captures
    sh = std::make_unique<StackShell>(fc.tty_path(), tree.root() + "/shell");
    if (sh->expect("ready").empty()) return fail("the shell did not start");
    sh->send("reset");
    if (sh->expect("reset done").empty()) return fail("no reset");
    sh->send("connect " + kPeer);
    std::string up = sh->expect("link up");
    return up == "link up addr=" + kPeer + " role=master" || fail("no link: " + up);
  }
  bool fail(const std::string &why) {
    ADD_FAILURE() << why << "\n" << read_file_abs(tree.root() + "/shell/stderr");
    return false;
  }
  std::string cmd(const std::string &line, const std::string &prefix) { return sh->cmd(line, prefix); }
  std::string expect(const std::string &prefix) { return sh->expect(prefix); }
  // Parameters of every command with this opcode, as hex.
  std::vector<std::string> params(uint16_t opcode) const {
    std::vector<std::string> v;
    for (const auto &c : fc.commands(opcode)) v.push_back(kit::hex(c.params));
    return v;
  }
  // The fake answers a command before it reads the next one: once a Read RSSI sent now is
  // reported, the shell has taken every event the fake sent before it.
  void settle() {
    sh->send("rssi " + kPeer);
    sh->expect("rssi status");
  }
  bool saw(const std::string &prefix) const {
    for (const std::string &l : sh->seen())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

std::string run(const std::string &cmd) {
  std::string out;
  run_command(cmd + " 2>&1", &out);
  return out;
}

constexpr uint16_t kSetupSync = 0x0428, kAcceptSync = 0x0429, kRejectSync = 0x042A, kAddSco = 0x0407,
                   kAcceptConn = 0x0409, kDisconnect = 0x0406, kExitSniff = 0x0804;

// Setup Synchronous Connection on the ACL link (handle 1): 8000 bytes/s both ways, latency
// 10 ms, CVSD voice 0x0060, effort 1 (power), then the packet types.
std::string setup_on_acl(const std::string &types) { return "01 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 " + types; }

// A peer without EDR eSCO: its two pairs of EDR bits are set as "not to be used"; the
// link changes, a refused change leaves it as it was, the peer's own change is reported,
// and removal gives the controller's reason once.
TEST(ScoFake, CreateChangeRemove) {
  fakectl::ScoChip chip;
  chip.peer_edr_esco = false;
  FakeRig r(chip);
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.cmd("sco create " + kPeer, "sco create"), "sco create status=1 inx=0");
  EXPECT_EQ(r.expect("sco up"), "sco up inx=0 handle=0x0002");
  EXPECT_EQ(r.params(kSetupSync), std::vector<std::string>{setup_on_acl("FF 03")});
  EXPECT_EQ(r.cmd("sco info", "sco info"),
            "sco info status=0 links=1 handle=0x0002 types=0x03FF dev_types=0x003F link_type=2 interval=6 window=2 "
            "rx=30 tx=30 air=2");

  EXPECT_EQ(r.cmd("sco esco on", "sco esco on"), "sco esco on status=0");
  EXPECT_EQ(r.cmd("sco change 000C 0008 2", "sco change"), "sco change status=1");
  EXPECT_EQ(r.expect("sco esco changed"), "sco esco changed inx=0 status=0 interval=6 window=2 rx=30 tx=30");
  ASSERT_EQ(r.params(kSetupSync).size(), 2u);
  EXPECT_EQ(r.params(kSetupSync)[1].substr(0, 6), "02 00 ") << "the change goes to the voice link's handle";
  r.sco.fail_next_change(0x1E);
  EXPECT_EQ(r.cmd("sco change 0010 0008 2", "sco change"), "sco change status=1");
  EXPECT_EQ(r.expect("sco esco changed"), "sco esco changed inx=0 status=30 interval=6 window=2 rx=30 tx=30");
  r.sco.peer_change(12, 4, 60, 60);
  EXPECT_EQ(r.expect("sco esco changed"), "sco esco changed inx=0 status=0 interval=12 window=4 rx=60 tx=60");
  EXPECT_EQ(field(r.cmd("sco info", "sco info"), "interval"), "12");

  EXPECT_EQ(r.cmd("sco remove", "sco remove"), "sco remove status=1");
  EXPECT_EQ(r.expect("sco down"), "sco down inx=0");
  EXPECT_EQ(r.params(kDisconnect), std::vector<std::string>{"02 00 13"});
  EXPECT_EQ(r.cmd("sco reason", "sco reason"), "sco reason=0x0016");
  EXPECT_EQ(r.cmd("sco reason", "sco reason"), "sco reason=0xFFFF");
  EXPECT_EQ(r.cmd("sco remove", "sco remove"), "sco remove status=7") << "no link left";

  // btmon reads the same commands and events from the fake's capture.
  r.fc.close_capture();
  std::string mon = run("btmon -r " + r.cap);
  // From the first voice-link command on (the bring-up before it is not this test's).
  const size_t from = mon.find("Setup Synchronous Connection");
  ASSERT_NE(mon.find("Setup Synchronous Connection"), std::string::npos) << "btmon (bluez) is needed\n" << mon;
  EXPECT_NE(mon.find("Synchronous Connect Complete"), std::string::npos) << mon;
  EXPECT_NE(mon.find("Synchronous Connect Changed"), std::string::npos) << mon;
  EXPECT_NE(mon.find("Packet type: 0x03ff"), std::string::npos) << mon;
  EXPECT_EQ(mon.find("invalid packet size", from), std::string::npos) << mon;
  EXPECT_EQ(mon.find("malformed", from), std::string::npos) << mon;
}

// Creation waits for active mode and for a role switch; 0x32 sends the request again on the
// Role Change, 0x23 leaves the attempt as it is.
TEST(ScoFake, CreateDeferred) {
  enum class Before { kSniff, kSwitch, kStatus32, kStatus23 };
  struct Case {
    const char *name;
    Before before;
  } cases[] = {{"sniffing", Before::kSniff},
               {"switching roles", Before::kSwitch},
               {"role switch pending 0x32", Before::kStatus32},
               {"LMP collision 0x23", Before::kStatus23}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeRig r;
    ASSERT_TRUE(r.start());
    if (c.before == Before::kSniff) {
      EXPECT_EQ(r.cmd("sniff " + kPeer + " 800 400 4 1", "sniff status"), "sniff status=1");
      ASSERT_EQ(r.expect("pm event"), "pm event addr=" + kPeer + " event=5 value=0 hci_status=0x00");
      ASSERT_EQ(r.expect("pm event"), "pm event addr=" + kPeer + " event=2 value=800 hci_status=0x00");
    } else if (c.before == Before::kSwitch) {
      EXPECT_EQ(r.cmd("switch " + kPeer + " 1", "switch status"), "switch status=1");
    } else {
      r.sco.fail_next_setup(c.before == Before::kStatus32 ? 0x32 : 0x23);
    }
    EXPECT_EQ(r.cmd("sco create " + kPeer, "sco create"), "sco create status=1 inx=0");
    switch (c.before) {
      case Before::kSniff: {
        EXPECT_EQ(r.expect("sco up"), "sco up inx=0 handle=0x0002");
        auto cmds = r.fc.commands();
        size_t exit_at = cmds.size(), setup_at = cmds.size();
        for (size_t i = 0; i < cmds.size(); ++i) {
          if (cmds[i].opcode == kExitSniff && exit_at == cmds.size()) exit_at = i;
          if (cmds[i].opcode == kSetupSync && setup_at == cmds.size()) setup_at = i;
        }
        EXPECT_LT(exit_at, setup_at) << "active mode first";
        break;
      }
      case Before::kSwitch:
        EXPECT_EQ(field(r.cmd("sco info", "sco info"), "links"), "0") << "a link waiting for the switch";
        EXPECT_TRUE(r.params(kSetupSync).empty());
        r.sco.role_change(0, 1);
        EXPECT_EQ(r.expect("sco up"), "sco up inx=0 handle=0x0002");
        EXPECT_EQ(r.params(kSetupSync).size(), 1u);
        break;
      case Before::kStatus32:
        ASSERT_TRUE(r.fc.wait_command(kSetupSync));
        r.settle();
        EXPECT_EQ(field(r.cmd("sco info", "sco info"), "links"), "0") << "waiting for the Role Change";
        r.sco.role_change(0, 0);
        EXPECT_EQ(r.expect("sco up"), "sco up inx=0 handle=0x0002");
        EXPECT_EQ(r.params(kSetupSync).size(), 2u) << "sent again on the Role Change";
        break;
      case Before::kStatus23:
        ASSERT_TRUE(r.fc.wait_command(kSetupSync));
        r.settle();
        EXPECT_EQ(field(r.cmd("sco info", "sco info"), "links"), "1");
        EXPECT_FALSE(r.saw("sco down"));
        EXPECT_EQ(r.cmd("sco create " + kPeer, "sco create"), "sco create status=2 inx=65535") << "same peer";
        break;
    }
  }
}

// A peer asks for a voice link: asked through the eSCO callback and answered, accepted from
// the defaults without it, refused with 0x0D when no one listens; on a controller without
// eSCO accepted as SCO, with Accept Connection Request below HCI version 2.
TEST(ScoFake, Incoming) {
  struct Case {
    const char *name;
    bool esco_chip;
    uint8_t hci_version;
    const char *listen;   // "" no listener
    bool esco_cb;
    const char *answer;   // "" none
    uint8_t link_type;
    uint16_t want_cmd;
    const char *want_params;  // leading bytes: the address, then (refusals) the reason
    bool up;
  } cases[] = {
      {"asked, accepted", true, 4, "listen", true, "sco answer 0", 2, kAcceptSync, "20 10 0F DC 1B 00", true},
      {"asked, refused", true, 4, "listen", true, "sco answer 0D", 2, kRejectSync, "20 10 0F DC 1B 00 0D", false},
      {"from the defaults", true, 4, "listen", false, "", 2, kAcceptSync, "20 10 0F DC 1B 00", true},
      {"no one listens", true, 4, "", false, "", 2, kRejectSync, "20 10 0F DC 1B 00 0D", false},
      {"controller without eSCO", false, 4, "listen", false, "", 0, kAcceptSync, "20 10 0F DC 1B 00", true},
      {"HCI version 1 controller", false, 1, "listen", false, "", 0, kAcceptConn, "20 10 0F DC 1B 00", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fakectl::ScoChip chip;
    chip.esco = c.esco_chip;
    chip.hci_version = c.hci_version;
    FakeRig r(chip);
    ASSERT_TRUE(r.start());
    if (*c.listen) {
      EXPECT_EQ(r.cmd("sco listen " + kPeer, "sco listen"), "sco listen status=1 inx=0");
    }
    if (c.esco_cb) {
      EXPECT_EQ(r.cmd("sco esco on", "sco esco on"), "sco esco on status=0");
    }
    r.sco.request(c.link_type);
    if (c.esco_cb) {
      EXPECT_EQ(r.expect("sco esco conn_req"),
                "sco esco conn_req inx=0 addr=" + kPeer + " link_type=2 class=200404");
      r.sh->send(c.answer);
    }
    ASSERT_TRUE(r.fc.wait_command(c.want_cmd));
    ASSERT_EQ(r.params(c.want_cmd).size(), 1u);
    EXPECT_EQ(r.params(c.want_cmd)[0].rfind(c.want_params, 0), 0u) << r.params(c.want_cmd)[0];
    if (c.up) {
      EXPECT_EQ(r.expect("sco up"), "sco up inx=0 handle=0x0002");
    }
    // The info read runs on the BTU task after the completion: the link is up or not.
    EXPECT_EQ(field(r.cmd("sco info", "sco info"), "handle"), c.up ? "0x0002" : "0xFFFF");
  }
}

// A controller without eSCO: Add SCO Connection with the HV bits in the ACL-style places, no
// eSCO callback, and the defaults kept on HV1 to HV3.
TEST(ScoFake, ControllerWithoutEsco) {
  fakectl::ScoChip chip;
  chip.esco = false;
  FakeRig r(chip);
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.cmd("sco mode esco", "sco mode"), "sco mode status=0 types=0x0007");
  EXPECT_EQ(r.cmd("sco create " + kPeer, "sco create"), "sco create status=1 inx=0");
  EXPECT_EQ(r.expect("sco up"), "sco up inx=0 handle=0x0002");
  EXPECT_EQ(r.params(kAddSco), std::vector<std::string>{"01 00 E0 00"});
  EXPECT_TRUE(r.params(kSetupSync).empty());
  EXPECT_EQ(field(r.cmd("sco info", "sco info"), "dev_types"), "0x0007");
  EXPECT_EQ(r.cmd("sco esco on", "sco esco on"), "sco esco on status=4");
}

// One link at a time; voice goes over PCM: a write gives 3 and nothing reaches the
// controller, SCO packets from the controller are captured on the real path and freed.
TEST(ScoFake, SecondLinkAndScoData) {
  FakeRig r;
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.cmd("sco create " + kPeer, "sco create"), "sco create status=1 inx=0");
  EXPECT_EQ(r.expect("sco up"), "sco up inx=0 handle=0x0002");
  EXPECT_EQ(r.cmd("sco create " + kPeer, "sco create"), "sco create status=3 inx=65535");
  EXPECT_EQ(r.cmd("sco listen", "sco listen"), "sco listen status=3 inx=65535");
  EXPECT_EQ(r.cmd("sco write 1E", "sco write"), "sco write status=3");
  EXPECT_EQ(r.cmd("sco esco on", "sco esco on"), "sco esco on status=0");

  // SCO packets from the controller come in buffers of pool 6 (60 of them): more packets than
  // that only all arrive when each is given back.
  auto sco_pool_used = [&r] {
    std::string used = field(r.cmd("sco pools", "sco pools"), "used");
    size_t at = 0;
    for (int i = 0; i < 6 && at != std::string::npos; ++i) at = used.find(',', at + 1);
    return at == std::string::npos ? std::string("?") : used.substr(at + 1, used.find(',', at + 1) - at - 1);
  };
  EXPECT_EQ(sco_pool_used(), "0");
  const std::string shell_cap = field(r.cmd("capture on", "capture"), "path");
  ASSERT_NE(shell_cap, "");
  EXPECT_EQ(r.cmd("ptrace 2", "ptrace"), "ptrace mask=0x2") << "HCI data into the log";
  r.sco.send_sco(100, 30);
  // The change event comes after the packets: when it is reported, they were taken.
  r.sco.peer_change(6, 2, 30, 30);
  EXPECT_EQ(r.expect("sco esco changed"), "sco esco changed inx=0 status=0 interval=6 window=2 rx=30 tx=30");
  EXPECT_EQ(sco_pool_used(), "0") << "every SCO packet given back";
  EXPECT_EQ(r.cmd("capture off", "capture"), "capture closed=1");
  // The HCI transport showed each packet to the trace on its way in.
  const std::string log = read_file_abs(r.tree.root() + "/shell/log");
  size_t traced = 0;
  for (size_t at = log.find("RCVD SCO Data from HCI. Handle: 0x002  Len: 30"); at != std::string::npos;
       at = log.find("RCVD SCO Data from HCI. Handle: 0x002  Len: 30", at + 1))
    ++traced;
  EXPECT_EQ(traced, 100u) << log;
  for (const auto &p : r.fc.packets()) {
    EXPECT_FALSE(p.from_host && p.type == fakectl::kH4Sco) << kit::hex(p.h4);
  }

  std::string mon = run("btmon -r " + shell_cap);
  size_t n = 0;
  for (size_t at = mon.find("SCO Data RX: Handle 2"); at != std::string::npos;
       at = mon.find("SCO Data RX: Handle 2", at + 1))
    ++n;
  EXPECT_EQ(n, 100u) << mon;
  EXPECT_EQ(run("tshark -r " + shell_cap + " -Y 'bthci_sco.chandle == 2' -T fields -e bthci_sco.length | sort -u"),
            "30\n");
}

// Between two stacks on btvirt: A sets up eSCO with its defaults and removes it.
TEST(ScoBtvirt, CreateAndRemove) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  EXPECT_EQ(p.a->cmd("connect " + p.addr_b, "connect"), "connect sent=1");
  EXPECT_EQ(p.a->expect("link up"), "link up addr=" + p.addr_b + " role=master");
  EXPECT_EQ(p.a->cmd("sco create " + p.addr_b, "sco create"), "sco create status=1 inx=0");
  std::string up = p.a->expect("sco up");
  EXPECT_EQ(up.rfind("sco up inx=0 handle=", 0), 0u) << up;
  EXPECT_EQ(field(p.a->cmd("sco info", "sco info"), "link_type"), "2");
  EXPECT_EQ(p.a->cmd("sco remove", "sco remove"), "sco remove status=1");
  EXPECT_EQ(p.a->expect("sco down"), "sco down inx=0");
  EXPECT_EQ(p.a->cmd("capture off", "capture"), "capture closed=1");

  const std::string &cap = p.caps[0];
  const std::string setup = "bthci_cmd.opcode == 0x0428";
  EXPECT_EQ(kit::ShellPair::fields(cap, setup, "bthci_cmd.tx_bandwidth"), "8000\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, setup, "bthci_cmd.rx_bandwidth"), "8000\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, setup, "bthci_cmd.max_latency_ms"), "10\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, setup, "bthci_cmd.retransmission_effort"), "1\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, setup, "bthci_cmd.sco_packet_type"), "0x03c9\n");
  // Voice setting 0x0060: linear 16-bit two's-complement input, CVSD on the air.
  const std::pair<const char *, const char *> voice[] = {{"input_coding", "0"},         {"input_data_format", "1"},
                                                         {"input_sample_size", "1"},    {"linear_pcm_bit_pos", "0"},
                                                         {"air_coding_format", "0"},    {"unused", "0x0000"}};
  for (const auto &[f, want] : voice)
    EXPECT_EQ(kit::ShellPair::fields(cap, setup, std::string("bthci_cmd.voice.") + f), std::string(want) + "\n") << f;
  EXPECT_EQ(kit::ShellPair::fields(cap, "bthci_evt.code == 0x2c", "bthci_evt.sync_link_type"), "0x02\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, "bthci_cmd.opcode == 0x0406", "bthci_cmd.reason"), "0x13\n");
  p.expect_clean_captures();
}

}  // namespace
