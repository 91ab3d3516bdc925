// A2DP service records between two stacks: A advertises a source, B a sink; each finds the
// other's record (names, features, AVDTP version), and a class the peer lacks is not found.
// tshark and btmon read both captures; tshark's SDP fields carry what the shells printed.
#include <gtest/gtest.h>

#include <string>

#include "kit_shell_pair.h"

using kit::field;

namespace {

TEST(A2dpSystem, RecordsFoundBothWays) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  EXPECT_EQ(field(p.a->cmd("a2d record 110A 000F Source Vex", "a2d record"), "status"), "0");
  EXPECT_EQ(field(p.b->cmd("a2d record 110B 0001 Sink Maker", "a2d record"), "status"), "0");

  struct Row {
    kit::StackShell *from;
    const std::string &peer;
    const char *uuid;
    const char *want;
  } rows[] = {
      {p.a.get(), p.addr_b, "110B",
       "a2d found=1 service=\"Sink\" provider=\"Maker\" features=0x0001 avdt_version=0x0102"},
      {p.b.get(), p.addr_a, "110A",
       "a2d found=1 service=\"Source\" provider=\"Vex\" features=0x000F avdt_version=0x0102"},
      {p.a.get(), p.addr_b, "110A",
       "a2d found=0 service=\"\" provider=\"\" features=0x0000 avdt_version=0x0000"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.uuid);
    EXPECT_EQ(r.from->cmd(std::string("a2d find ") + r.peer + " " + r.uuid, "a2d find"), "a2d find status=0");
    EXPECT_EQ(r.from->expect("a2d found="), r.want);
  }

  p.expect_clean_captures();
  // B's capture holds its answer to A's search (the first one B sent): the sink class,
  // L2CAP with PSM 0x0019 and AVDTP 0x0102, the profile 0x110D at 0x0102, the features
  // attribute. (The browse group is not among the attributes the search asks for.)
  const std::string &cap_b = p.caps[1];
  const std::string rsp = "btsdp.pdu == 0x07 && hci_h4.direction == 0";
  EXPECT_EQ(kit::ShellPair::fields(cap_b, rsp, "btsdp.data_element.value.uuid_16"),
            "0x110b,0x0100,0x0019,0x110d\n\n");
  std::string dump;
  run_command("tshark -r " + cap_b + " -Y '" + rsp + "' -V 2>/dev/null", &dump);
  EXPECT_EQ(kit::ShellPair::fields(cap_b, rsp, "btsdp.protocol.psm"), "25\n\n") << dump;  // tshark prints it decimal
  EXPECT_EQ(kit::ShellPair::fields(cap_b, rsp, "btsdp.protocol.version"), "0x0102,0x0102\n\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b, rsp, "btsdp.service.attribute"), "0x0001,0x0004,0x0009,0x0100,0x0102,0x0311\n\n");
  // The source's features as A sent them: player, microphone, tuner and mixer (0x000F).
  const std::string &cap_a = p.caps[0];
  const std::string rsp_a = "btsdp.pdu == 0x07 && hci_h4.direction == 0";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.service.a2dp.source.supported_features.player"), "1\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, rsp_a, "btsdp.service.a2dp.source.supported_features.mixer"), "1\n");
}

}  // namespace
