// Drives the SyncML agent in-process as the PC would: a profile in a private platform
// tree, a fake data service, the transport of the direct network kind (no I/O: the rig
// takes the client's message from the transport record and puts the server's there),
// and server messages written as XML and turned into WBXML by libwbxml2's xml2wbxml.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent_fake_pim.h"
#include "platform_tree.h"
#include "syncml_agent.h"

struct ProfileSpec {
  uint8_t version = 3;  // 2 = SyncML 1.1, 3 = 1.2
  uint8_t connection = 3;
  uint8_t auth = 1;
  const char* user = "alice";
  const char* password = "secret";
  uint32_t serverType = 0;
  // Per database type 1..4: enabled, next sync type, server URI.
  struct Db {
    uint32_t enabled = 0;
    uint8_t next = 0;
    const char* uri = "";
    const char* lastAnchor = "";
  } db[5];
};

SyncProfile makeProfile(const ProfileSpec& spec);

// A server message: header with MsgID, body, Final.
std::string serverMessage(uint8_t version, int msgId, const std::string& body, bool final = true,
                          const std::string& extraHeader = "");

class AgentRig {
 public:
  AgentRig();
  ~AgentRig();

  void writeProfile(uint8_t slot, const SyncProfile& p);
  SyncProfile readProfile(uint8_t slot);
  // Run request and connection; returns message 1.
  std::vector<uint8_t> start(uint8_t slot, uint8_t syncMode = 3, uint8_t startType = 2);
  // The server's message in; the client's answer out (empty when the client sent none).
  std::vector<uint8_t> exchange(const std::string& xml);
  std::vector<uint8_t> exchangeBytes(const std::vector<uint8_t>& wbxml);
  void postTransport(uint32_t event);
  void pump();
  std::string xml(const std::vector<uint8_t>& wbxml);

  PlatformTree tree;
  FakePim pim;
  std::vector<uint32_t> aborts;  // parameters of every agent event 3
  std::vector<size_t> sizes;     // size of every client message
  bool running() const;

 private:
  std::vector<uint8_t> takeSent();
};

// Number of non-overlapping occurrences.
size_t countOf(const std::string& text, const std::string& needle);
