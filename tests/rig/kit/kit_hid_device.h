// A stack shell playing a HID device for the system tests: its HID record built from raw
// attributes and its two channels raw L2CAP on PSMs 0x11 and 0x13 with MTU 640.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_process.h"

namespace kit {

// One attribute of the record: id (hex), element type, value bytes in hex.
struct HidAttr {
  std::string id;
  int type;
  std::string hex;
};

// Builds the record and opens the PSMs; the channels get security records without
// requirements (the raw peer has none of its own). The record's handle; empty (with gtest
// failures) on a refusal.
inline std::string hid_device_up(StackShell &dev, const std::vector<HidAttr> &record) {
  const std::string handle = field(dev.cmd("sdpattr new", "sdpattr handle"), "handle");
  EXPECT_NE(handle, "0x00000000");
  for (const HidAttr &at : record) {
    const std::string l = dev.cmd("sdpattr " + handle + " " + at.id + " " + std::to_string(at.type) + " " + at.hex, "sdpattr add");
    if (field(l, "ok") != "1") {
      ADD_FAILURE() << at.id << ": " << l;
      return "";
    }
  }
  for (const char *dir : {"term", "orig"})
    for (const char *psm : {"11", "13"})
      EXPECT_NE(dev.cmd(std::string("seclevel ") + dir + " hid" + psm + " " + (psm[1] == '1' ? "50" : "51") + " 0 " + psm + " 0 0", "seclevel"), "");
  EXPECT_EQ(dev.cmd("rawpsm mtu 640", "rawpsm mtu"), "rawpsm mtu=640");
  EXPECT_EQ(dev.cmd("rawpsm on 11", "rawpsm on"), "rawpsm on psm=0x0011 ok=1");
  EXPECT_EQ(dev.cmd("rawpsm on 13", "rawpsm on"), "rawpsm on psm=0x0013 ok=1");
  return handle;
}

}  // namespace kit
