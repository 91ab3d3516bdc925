/*
 * Runs the agent on the test's own thread by posting messages and emptying the task queue by hand,
 * with the rig in the place of the network. start triggers a run and reports the connection;
 * exchange puts a server message into the receive buffer and reports its arrival. Both end in
 * takeSent, which empties the send buffer and reports the message as sent. Each post is followed
 * by pump, so the agent's reaction is complete when a call returns.
 */
#include "agent_rig.h"

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "mxc_credential.h"
#include "mxc_task.h"
#include "mxc_timer.h"
#include "mxc_transport.h"
#include "syncml_rig.h"
#include "syncml_update.h"

// One buffer serves both credentials, so the encoded user has to be stored before the password
// overwrites it. Each goes into the OBEX and the network fields, so the profile works with either
// connection.
SyncProfile makeProfile(const ProfileSpec& s) {
  SyncProfile p{};
  p.bytes[SP_VERSION] = s.version;
  p.bytes[SP_CONNECTION] = s.connection;
  p.bytes[SP_AUTH_TYPE] = s.auth;
  char stored[kMxcCredentialMax + 1];
  mxcUtilEncodeCredential(s.user, stored);
  smldsProfileSetText(&p, SP_OBEX_USER, kSpUserSize, stored);
  smldsProfileSetText(&p, SP_NET_USER, kSpUserSize, stored);
  mxcUtilEncodeCredential(s.password, stored);
  smldsProfileSetText(&p, SP_OBEX_PASSWORD, kSpUserSize, stored);
  smldsProfileSetText(&p, SP_NET_PASSWORD, kSpNetPasswordSize, stored);
  smldsProfileSetText(&p, SP_SERVER_URI, kSpServerUriSize, "http://server/sync");
  smldsProfileSetU32(&p, SP_SERVER_TYPE, s.serverType);
  for (uint8_t t = 1; t <= 4; ++t) {
    // The SB_ offsets are relative to this database's block, while the SP_ offsets count from the
    // start of the profile.
    uint32_t b = smldsProfileBlock(t);
    smldsProfileSetU32(&p, b + SB_ENABLED, s.db[t].enabled);
    p.bytes[b + SB_NEXT_SYNC_TYPE] = s.db[t].next;
    smldsProfileSetText(&p, b + SB_SERVER_URI, kSbServerUriSize, s.db[t].uri);
    smldsProfileSetText(&p, b + SB_LAST_ANCHOR, kSbAnchorSize, s.db[t].lastAnchor);
  }
  return p;
}

// Body and extraHeader are inserted as they are, so callers pass finished, escaped XML. Version 2
// writes "1.1" and any other value "1.2".
std::string serverMessage(uint8_t version, int msgId, const std::string& body, bool final,
                          const std::string& extraHeader) {
  const char* v = version == 2 ? "1.1" : "1.2";
  std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML ";
  x += v;
  x += "//EN\" \"http://www.syncml.org/docs/syncml_represent_v11_20020213.dtd\">\n<SyncML><SyncHdr><VerDTD>";
  x += v;
  x += "</VerDTD><VerProto>SyncML/";
  x += v;
  x += "</VerProto><SessionID>1</SessionID><MsgID>" + std::to_string(msgId) +
       "</MsgID><Target><LocURI>IMEI:350000000000001</LocURI></Target><Source><LocURI>"
       "http://server/sync</LocURI></Source>" +
       extraHeader + "</SyncHdr><SyncBody>" + body + (final ? "<Final/>" : "") +
       "</SyncBody></SyncML>\n";
  return x;
}

AgentRig::AgentRig() {
  std::filesystem::create_directories(tree.root() + "/data/_OrvaneBnR_");
  std::filesystem::create_directories(tree.root() + "/data/Syncml");
  mxcTaskQueueCreate();
  mxcTaskSetHandlers(nullptr);
  // With the timer thread off, no timer fires in the middle of a test.
  mxcTimerSetThreadEnabled(false);
  smldsUpdateResetCache();
  fakePimInstall(&pim);
}

AgentRig::~AgentRig() {
  if (mxcTransportGetTransportInfo(kSmldsAppType)) mxcTransportNetworkClose(kSmldsAppType);
  smldsGlobalDeleteWorkSpace();
  smldsGlobalSetSyncState(0);
  // Uninstalled here because pim is a member and is destroyed right after this body, which would
  // leave the operations with a dangling pointer.
  fakePimInstall(nullptr);
  smldsUpdateResetCache();
  mxcTimerStopAll();
  mxcTaskQueueDestroy();
}

void AgentRig::writeProfile(uint8_t slot, const SyncProfile& p) {
  ASSERT_EQ(smldsAgentWriteProfile(slot, &p), MXC_OK);
}

SyncProfile AgentRig::readProfile(uint8_t slot) {
  SyncProfile p{};
  smldsAgentReadProfile(slot, &p);
  return p;
}

void AgentRig::pump() {
  // The limit keeps a handler that always posts again from hanging the test.
  for (int guard = 0; guard < 100000; ++guard) {
    MessageInfo* m = mxcMessagePoll();
    if (m == nullptr) return;
    // The parameter is noted before the message is run, so tests can see why a session ended.
    if (m->id == MXC_MSG_SYNC_AGENT && m->p1 == SMLDS_EVT_END) aborts.push_back(m->p2);
    mxcTaskRunMessage(m);
  }
}

std::vector<uint8_t> AgentRig::takeSent() {
  TransportInfo* t = mxcTransportGetTransportInfo(kSmldsAppType);
  if (t == nullptr || mxcBufferGetSize(t->send) == 0) return {};
  const uint8_t* d = mxcBufferGetData(t->send, 0);
  // Copied before the reset, because d points into the send buffer.
  std::vector<uint8_t> out(d, d + mxcBufferGetSize(t->send));
  mxcBufferReset(t->send);
  sizes.push_back(out.size());
  // What a network would report once the message is out: the transport then waits for
  // the answer with its time-out.
  mxcMessagePost(MXC_MSG_TRANSPORT, kSmldsAppType, MXC_TRANSPORT_EVT_SENT);
  pump();
  return out;
}

std::vector<uint8_t> AgentRig::start(uint8_t slot, uint8_t syncMode, uint8_t startType) {
  // One word carries three values: slot 1, start type 2 and mode 3 give 0x00010203.
  mxcMessagePost(MXC_MSG_SYNC_AGENT, SMLDS_EVT_SET_RUN_REQUEST,
                 static_cast<uint32_t>(slot) << 16 | static_cast<uint32_t>(startType) << 8 | syncMode);
  pump();
  // Without a transport record the request led to no connection, so there is no first message to
  // return.
  if (mxcTransportGetTransportInfo(kSmldsAppType) == nullptr) return {};
  postTransport(MXC_TRANSPORT_EVT_CONNECTED);
  return takeSent();
}

void AgentRig::postTransport(uint32_t event) {
  mxcMessagePost(MXC_MSG_TRANSPORT, kSmldsAppType, event);
  pump();
}

std::vector<uint8_t> AgentRig::exchangeBytes(const std::vector<uint8_t>& wbxml) {
  TransportInfo* t = mxcTransportGetTransportInfo(kSmldsAppType);
  if (t == nullptr) return {};
  mxcBufferReset(t->receive);
  mxcBufferAppend(t->receive, wbxml.data(), static_cast<uint32_t>(wbxml.size()));
  postTransport(MXC_TRANSPORT_EVT_DATA_RECEIVED);
  // takeSent looks the transport up again, since handling the message may have closed it.
  return takeSent();
}

std::vector<uint8_t> AgentRig::exchange(const std::string& xmlText) {
  std::vector<uint8_t> w = smlXml2Wbxml(xmlText, "");
  // EXPECT is used because ASSERT cannot return from a function with a result.
  EXPECT_FALSE(w.empty()) << "xml2wbxml refused:\n" << xmlText;
  return exchangeBytes(w);
}

std::string AgentRig::xml(const std::vector<uint8_t>& wbxml) {
  if (wbxml.empty()) return "";
  return smlWbxml2Xml(wbxml, "");
}

bool AgentRig::running() const { return smldsGlobalGetSyncState() != 0; }

// The search resumes after each match, so "aaaa" holds "aa" twice, not three times.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}
