// PAN between two stacks on btvirt: A takes the access-point role, B the PAN-user role; B
// reads A's record and connects (setup 0x1116/0x1115), both hear the connection and A asks
// for its bridge. IPv4 UDP, ARP and IPv6 UDP go both ways with each BNEP header type by the
// addresses; filters are set both ways (an ARP frame refused with 16, an all-zero multicast
// range blocking multicast); A turns group network and B connects again (a role change);
// A connects to a third stack C, a PAN user, in the group-network role: B's broadcast is
// delivered at A and forwarded to C, its unicast to C only forwarded, and B cannot connect
// to C (7); B disconnects, A ends C's connection. The captures (C's among them) are read by
// tshark (fields named as `tshark -G fields` lists them) and btmon.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

std::string run(const std::string &cmd) {
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  return out;
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) v.push_back(l);
  return v;
}

bool has_line(const std::string &s, const std::string &l) {
  for (const std::string &x : lines_of(s))
    if (x == l) return true;
  return false;
}

// The line without its KEY=VALUE token (a value the test cannot know, as a CRC or a CID).
std::string without(const std::string &line, const std::string &key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return line;
  size_t end = line.find(' ', at + 1);
  return line.substr(0, at) + (end == std::string::npos ? "" : line.substr(end));
}

// An address as tshark prints it.
std::string lower(std::string s) {
  for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

TEST(PanSystem, AccessPointAndPanUser) {
  // The names this test reads must be fields tshark knows.
  const std::string known = run("tshark -G fields");
  for (const char *f : {"btbnep.bnep_type", "btbnep.extension_flag", "btbnep.dst", "btbnep.src", "btbnep.type",
                        "btbnep.control_type", "btbnep.uuid_size", "btbnep.destination_service_uuid",
                        "btbnep.source_service_uuid", "btbnep.setup_connection_response_message",
                        "btbnep.filter_net_type_response_message", "btbnep.network_type_start",
                        "btbnep.network_type_end", "btbnep.multicast_address_start", "ip.src", "ip.dst", "ip.len",
                        "ip.proto", "ip.checksum.status", "udp.srcport", "udp.dstport", "udp.length",
                        "bthci_evt.code", "bthci_evt.bd_addr"})
    ASSERT_NE(known.find(std::string("\t") + f + "\t"), std::string::npos) << f;

  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  const std::string A = p.addr_a, B = p.addr_b, C = p.addr_c;

  // 1. Roles and records; B reads A's access-point record, then connects.
  EXPECT_EQ(a.cmd("pan register", "pan register"), "pan register done");
  EXPECT_EQ(b.cmd("pan register", "pan register"), "pan register done");
  EXPECT_EQ(a.cmd("pan role 4", "pan role"), "pan role result=0");
  EXPECT_EQ(b.cmd("pan role 1", "pan role"), "pan role result=0");
  b.send("sdpsearch " + A + " 1116");
  EXPECT_EQ(b.expect("sdp done"), "sdp done status=0x0000");
  b.send("sdpfind 1116");
  EXPECT_NE(b.expect("rec attr id=0x030C"), "");
  EXPECT_EQ(b.expect("rec end"), "rec end count=1");

  EXPECT_EQ(b.cmd("pan connect " + A + " 1 4", "pan connect"), "pan connect result=0 handle=1");
  EXPECT_EQ(b.expect("pan state"), "pan state h=1 addr=" + A + " result=0 rc=0 src=1 dst=4");
  EXPECT_EQ(a.expect("pan state"), "pan state h=1 addr=" + B + " result=0 rc=0 src=4 dst=1");
  EXPECT_EQ(a.expect("pan bridge"), "pan bridge addr=" + B + " on=1");

  // 2. IPv4 UDP both ways (compressed headers), ARP broadcast (destination only), IPv6 UDP
  // from an address that is not B's (source only) and between two others (general).
  EXPECT_EQ(b.cmd("pan udp 1 " + A + " - 192.168.44.2 192.168.44.1 5000 6000 100", "pan udp"), "pan udp result=0 sent=1");
  EXPECT_EQ(without(a.expect("pan data"), "crc"), "pan data h=1 src=" + B + " dst=" + A + " proto=0x0800 len=128 ext=0 fwd=1");
  EXPECT_EQ(a.cmd("pan udp 1 " + B + " - 192.168.44.1 192.168.44.2 6000 5000 200", "pan udp"), "pan udp result=0 sent=1");
  EXPECT_EQ(field(b.expect("pan data"), "len"), "228");
  const std::string arp = "0001080006040001" "001122334455" "c0a82c02" "000000000000" "c0a82c01";
  EXPECT_EQ(b.cmd("pan write 1 FF:FF:FF:FF:FF:FF - 0806 " + arp, "pan write"), "pan write result=0");
  EXPECT_EQ(without(a.expect("pan data"), "crc"), "pan data h=1 src=" + B + " dst=FF:FF:FF:FF:FF:FF proto=0x0806 len=28 ext=0 fwd=1");
  const std::string ipv6 = "6000000000101140" "fe800000000000000000000000000002" "fe800000000000000000000000000001"
                           "13881389001076a468656c6c6f212121";
  EXPECT_EQ(a.cmd("pan write 1 " + B + " 02:00:00:00:00:09 86DD " + ipv6, "pan write"), "pan write result=0");
  EXPECT_EQ(without(b.expect("pan data"), "crc"), "pan data h=1 src=02:00:00:00:00:09 dst=" + B + " proto=0x86DD len=56 ext=0 fwd=0");
  EXPECT_EQ(a.cmd("pan write 1 02:00:00:00:00:0A 02:00:00:00:00:09 86DD " + ipv6, "pan write"), "pan write result=0");
  EXPECT_EQ(field(b.expect("pan data"), "dst"), "02:00:00:00:00:0A");
  // The other way: ARP from A to every peer, IPv6 from B.
  EXPECT_EQ(a.cmd("pan write 1 FF:FF:FF:FF:FF:FF - 0806 " + arp, "pan write"), "pan write result=0");
  EXPECT_EQ(without(b.expect("pan data"), "crc"),
            "pan data h=1 src=" + A + " dst=FF:FF:FF:FF:FF:FF proto=0x0806 len=28 ext=0 fwd=0");
  EXPECT_EQ(b.cmd("pan write 1 " + A + " - 86DD " + ipv6, "pan write"), "pan write result=0");
  EXPECT_EQ(field(a.expect("pan data"), "proto"), "0x86DD");

  // 3. Filters both ways: B lets only IPv4 reach it, so A's ARP is refused with 16; A
  // blocks every multicast with an all-zero range.
  EXPECT_EQ(b.cmd("pan filter 1 0800-0800", "pan filter"), "pan filter result=0");
  EXPECT_EQ(a.expect("pan pfilter"), "pan pfilter h=1 ind=1 result=0 len=4");
  EXPECT_EQ(b.expect("pan pfilter"), "pan pfilter h=1 ind=0 result=0 len=0");
  EXPECT_EQ(a.cmd("pan write 1 " + B + " - 0806 " + arp, "pan write"), "pan write result=16");
  EXPECT_EQ(a.cmd("pan mfilter 1 00:00:00:00:00:00-00:00:00:00:00:00", "pan mfilter result"), "pan mfilter result=0");
  EXPECT_EQ(b.expect("pan mfilter"), "pan mfilter h=1 ind=1 result=0 len=12");
  EXPECT_EQ(a.expect("pan mfilter"), "pan mfilter h=1 ind=0 result=0 len=0");
  // A multicast write goes to every peer that takes it: none here (the capture shows it).
  EXPECT_EQ(b.cmd("pan write 1 FF:FF:FF:FF:FF:FF - 0806 " + arp, "pan write"), "pan write result=0");
  EXPECT_EQ(without(b.cmd("pan status 1", "pan status"), "cid"),
            "pan status result=0 addr=" + A + " mtu=1691 queued=0 pf=1 mf=0 peer_pf=0 peer_mf=65535");

  // 4. A turns group network as well; B connects again for it: a role change.
  EXPECT_EQ(a.cmd("pan role 6", "pan role"), "pan role result=0");
  EXPECT_EQ(b.cmd("pan connect " + A + " 1 2", "pan connect"), "pan connect result=0 handle=1");
  EXPECT_EQ(b.expect("pan state"), "pan state h=1 addr=" + A + " result=0 rc=1 src=1 dst=2");
  EXPECT_EQ(a.expect("pan state"), "pan state h=1 addr=" + B + " result=0 rc=1 src=2 dst=1");

  // 5. A, group network for B, connects to C (a PAN user) in the same role. A lets
  // multicast through again; B's broadcast is delivered at A and forwarded to C; its
  // unicast to C is forwarded only: the next frame A delivers is the one B sent to A after
  // it. B, a PAN user with a connection to A, cannot connect to C (7).
  EXPECT_EQ(c.cmd("pan register", "pan register"), "pan register done");
  EXPECT_EQ(c.cmd("pan role 1", "pan role"), "pan role result=0");
  EXPECT_EQ(a.cmd("pan connect " + C + " 2 1", "pan connect"), "pan connect result=0 handle=2");
  EXPECT_EQ(a.expect("pan state"), "pan state h=2 addr=" + C + " result=0 rc=0 src=2 dst=1");
  EXPECT_EQ(c.expect("pan state"), "pan state h=1 addr=" + A + " result=0 rc=0 src=1 dst=2");
  EXPECT_EQ(a.cmd("pan mfilter 1", "pan mfilter result"), "pan mfilter result=0");
  EXPECT_EQ(b.expect("pan mfilter"), "pan mfilter h=1 ind=1 result=0 len=0");
  EXPECT_EQ(a.expect("pan mfilter"), "pan mfilter h=1 ind=0 result=0 len=0");
  EXPECT_EQ(b.cmd("pan udp 1 FF:FF:FF:FF:FF:FF - 192.168.44.2 192.168.44.255 5001 6001 40", "pan udp"),
            "pan udp result=0 sent=1");
  EXPECT_EQ(without(a.expect("pan data"), "crc"),
            "pan data h=1 src=" + B + " dst=FF:FF:FF:FF:FF:FF proto=0x0800 len=68 ext=0 fwd=0");
  const std::string bcast_c = c.expect("pan data");
  EXPECT_EQ(without(bcast_c, "crc"), "pan data h=1 src=" + B + " dst=FF:FF:FF:FF:FF:FF proto=0x0800 len=68 ext=0 fwd=0");
  EXPECT_EQ(b.cmd("pan udp 1 " + C + " - 192.168.44.2 192.168.44.3 5002 6002 50", "pan udp"), "pan udp result=0 sent=1");
  EXPECT_EQ(without(c.expect("pan data"), "crc"), "pan data h=1 src=" + B + " dst=" + C + " proto=0x0800 len=78 ext=0 fwd=0");
  EXPECT_EQ(b.cmd("pan udp 1 " + A + " - 192.168.44.2 192.168.44.1 5003 6003 60", "pan udp"), "pan udp result=0 sent=1");
  EXPECT_EQ(without(a.expect("pan data"), "crc"), "pan data h=1 src=" + B + " dst=" + A + " proto=0x0800 len=88 ext=0 fwd=0");
  EXPECT_EQ(b.cmd("pan connect " + C + " 1 2", "pan connect"), "pan connect result=7 handle=65535");
  EXPECT_EQ(b.cmd("pan connect " + C + " 1 1", "pan connect"), "pan connect result=7 handle=65535");

  // 6. B disconnects; A hears 1. A ends C's connection; C hears 1.
  EXPECT_EQ(b.cmd("pan disconnect 1", "pan disconnect"), "pan disconnect result=0");
  EXPECT_EQ(a.expect("pan state"), "pan state h=1 addr=" + B + " result=1 rc=0 src=2 dst=1");
  EXPECT_EQ(a.cmd("pan disconnect 2", "pan disconnect"), "pan disconnect result=0");
  EXPECT_EQ(c.expect("pan state"), "pan state h=1 addr=" + A + " result=1 rc=0 src=1 dst=2");

  // 7. The captures so far.
  p.expect_clean_captures();
  const std::string capb = p.caps[1];
  // The UUID fields have no value of their own: their names carry the role.
  EXPECT_EQ(lines_of(kit::ShellPair::fields(capb, "btbnep.control_type == 0x01", "btbnep.uuid_size")),
            (std::vector<std::string>{"2", "2"}));
  const std::string setup = run("tshark -r " + capb + " -Y 'btbnep.control_type == 0x01' -V");
  for (const char *role : {"Destination Service UUID (NAP)", "Destination Service UUID (GN)", "Source Service UUID (PANU)"})
    EXPECT_NE(setup.find(role), std::string::npos) << role;
  EXPECT_NE(kit::ShellPair::fields(capb, "btbnep.control_type == 0x02", "btbnep.setup_connection_response_message")
                .find("0x0000"),
            std::string::npos);
  const std::string types = kit::ShellPair::fields(capb, "btbnep && !(btbnep.bnep_type == 1)", "btbnep.bnep_type");
  std::set<std::string> seen;
  for (const std::string &t : lines_of(types)) seen.insert(t);
  for (const char *t : {"0x00", "0x02", "0x03", "0x04"}) EXPECT_TRUE(seen.count(t)) << t << "\n" << types;
  const std::string ip = run("tshark -r " + capb + " -Y udp -T fields -E separator=, -e ip.src -e ip.dst -e ip.len "
                             "-e ip.proto -e ip.checksum.status -e udp.srcport -e udp.dstport -e udp.length "
                             "-o ip.check_checksum:TRUE");
  EXPECT_TRUE(has_line(ip, "192.168.44.2,192.168.44.1,128,17,1,5000,6000,108")) << ip;
  EXPECT_TRUE(has_line(ip, "192.168.44.1,192.168.44.2,228,17,1,6000,5000,208")) << ip;
  const std::string filt = run("tshark -r " + capb + " -Y 'btbnep.control_type == 0x03' -T fields -E separator=, "
                               "-e btbnep.network_type_start -e btbnep.network_type_end");
  EXPECT_TRUE(has_line(filt, "0x0800,0x0800")) << filt;
  EXPECT_NE(kit::ShellPair::fields(capb, "btbnep.control_type == 0x05", "btbnep.multicast_address_start").find(
                "00:00:00:00:00:00"),
            std::string::npos);
  // Two ARP frames only: the two refused ones never went out.
  EXPECT_EQ(lines_of(kit::ShellPair::fields(capb, "btbnep.type == 0x0806", "btbnep.type")).size(), 2u);
  const std::string src = kit::ShellPair::fields(capb, "btbnep.bnep_type == 0x03", "btbnep.src");
  EXPECT_NE(src.find("02:00:00:00:00:09"), std::string::npos) << src;
  // C's capture: A's setup as group network to a PAN user, B's broadcast with B's address
  // as the source (general header) and its unicast (source only), no link from B.
  const std::string capc = p.caps[2];
  const std::string setup_c = run("tshark -r " + capc + " -Y 'btbnep.control_type == 0x01' -V");
  for (const char *role : {"Destination Service UUID (PANU)", "Source Service UUID (GN)"})
    EXPECT_NE(setup_c.find(role), std::string::npos) << role;
  const std::string rx_c = "btbnep && !(btbnep.bnep_type == 1) && hci_h4.direction == 1";
  EXPECT_EQ(kit::ShellPair::fields(capc, rx_c, "btbnep.bnep_type"), "0x00\n0x03\n");
  EXPECT_EQ(kit::ShellPair::fields(capc, rx_c, "btbnep.src"), lower(B) + "\n" + lower(B) + "\n");
  const std::string ip_c = run("tshark -r " + capc + " -Y udp -T fields -E separator=, -e ip.src -e ip.dst -e ip.len "
                               "-e ip.proto -e ip.checksum.status -e udp.srcport -e udp.dstport -e udp.length "
                               "-o ip.check_checksum:TRUE");
  EXPECT_EQ(ip_c, "192.168.44.2,192.168.44.255,68,17,1,5001,6001,48\n192.168.44.2,192.168.44.3,78,17,1,5002,6002,58\n");
  EXPECT_EQ(kit::ShellPair::fields(capc, "bthci_evt.code == 0x03", "bthci_evt.bd_addr"), lower(A) + "\n");

  // 8. Raw B (after the captures were read: it sends what tshark calls malformed). PAN off
  // on B; a raw peer on PSM 0x0F offers MTU 1690: A answers 1 with 1691, and 1691 is taken.
  EXPECT_EQ(b.cmd("pan deregister", "pan deregister"), "pan deregister done");
  EXPECT_EQ(b.cmd("pan raw 1690", "pan raw registered"), "pan raw registered=1 mtu=1690");
  const std::string cid = kit::field(b.cmd("pan rawconn " + A, "pan rawconn"), "cid");
  ASSERT_NE(cid, "0x0000");
  EXPECT_EQ(b.expect("pan raw connect_cfm"), "pan raw connect_cfm cid=" + cid + " result=0");
  EXPECT_EQ(b.expect("pan raw config_cfm"), "pan raw config_cfm cid=" + cid + " result=1 mtu=1691");
  EXPECT_EQ(b.expect("pan raw config_ind"), "pan raw config_ind cid=" + cid + " mtu=1691");
  b.cmd("pan rawcfg " + cid.substr(2) + " 1691", "pan rawcfg");
  EXPECT_EQ(b.expect("pan raw config_cfm"), "pan raw config_cfm cid=" + cid + " result=0 mtu=0");
  const std::string ch = cid.substr(2);
  b.cmd("pan rawsend " + ch + " 01010211161115", "pan rawsend");
  EXPECT_EQ(b.expect("pan raw data"), "pan raw data cid=" + cid + " hex=01020000");
  EXPECT_EQ(field(a.expect("pan state"), "result"), "0");
  // Extensions past the end: data packets dropped, a control packet's processing ended.
  b.cmd("pan rawsend " + ch + " 8208000105AA", "pan rawsend");
  b.cmd("pan rawsend " + ch + " 8208008102AABB0009", "pan rawsend");
  b.cmd("pan rawsend " + ch + " 81040000000903000408000800", "pan rawsend");
  b.cmd("pan rawsend " + ch + " 02080045", "pan rawsend");
  b.cmd("pan rawsend " + ch + " 0103000408000800", "pan rawsend");
  EXPECT_EQ(field(a.expect("pan data"), "len"), "1");
  EXPECT_EQ(b.expect("pan raw data"), "pan raw data cid=" + cid + " hex=01040000");
  EXPECT_EQ(a.expect("pan pfilter"), "pan pfilter h=1 ind=1 result=0 len=4");
}
