// A SyncML DS server for pcsyncd's system tests. It writes the phone's sync profile (slot
// 5) as the PC suite does, starts a session with a zero package, and then trades messages
// with the phone: GET fetches the phone's message, PUT delivers the server's. Messages are
// written and read as XML; libwbxml2's tools do the WBXML. The server's items and the
// phone's LUIDs (from the Map) live in its own SQLite file, handled with sqlite3.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pcsync_pc.h"

struct ServerProfile {
  uint8_t version = 3;  // 2 SyncML 1.1, 3 SyncML 1.2
  uint8_t auth = 1;     // 0 basic, 1 md5
  std::string user = "alice", password = "secret";
  uint32_t enabled[5] = {0, 1, 0, 0, 0};  // by database type 1..4
  uint8_t next[5] = {0, 3, 0, 0, 0};
  std::string uri[5] = {"", "card", "cal", "task", "note"};
};

// One command of a phone's message.
struct ClientCommand {
  std::string cmd;  // Add, Replace, Delete, Map, Alert, Status, Sync
  std::string cmdId, luid, data, code, cmdRef, target;
  bool moreData = false;
  std::string size;
};

class SyncmlServer {
 public:
  SyncmlServer(PcsyncPc& pc, std::string root, std::string db);

  bool writeProfile(const ServerProfile& p);
  // The profile as the phone left it (empty when it cannot be read).
  std::vector<uint8_t> readProfile() const;

  // OBEX CONNECT and the zero package (Alert code for database "card"); the PUT's code.
  // With tasks, the package names database "task" as well.
  int zeroPackage(const std::string& code, uint8_t version = 3, bool tasks = false);
  // The next zero package starts with an OBEX CONNECT again (after a DISCONNECT).
  void reconnect() { connected_ = false; }
  // The phone's next message as XML ("" when none came); its size in lastSize.
  std::string get();
  // Delivers a server message; the PUT's response code.
  int put(const std::string& xml);
  size_t lastSize = 0;
  Bytes lastRaw;
  // The DevInf inside the last message (an opaque WBXML document) as wbxml2xml -l DEVINF12
  // (or DEVINF11) reads it; "" when there is none.
  std::string devinfXml(const char* language) const;

  // Parsing of the phone's messages.
  static std::vector<ClientCommand> commands(const std::string& xml);
  static std::string field(const std::string& xml, const std::string& open, const std::string& close,
                           size_t from = 0);

  // Message text.
  std::string message(const std::string& body, bool final = true, const std::string& extraHdr = "");
  std::string status(const std::string& msgRef, const std::string& cmdRef, const std::string& cmd,
                     const std::string& code, const std::string& extra = "");
  int nextMsgId = 1;
  int nextCmdId = 1;
  uint8_t version = 3;

  // Items (SQL through sqlite3; texts are passed as hex literals).
  void sql(const std::string& statement, std::string* out = nullptr) const;
  void addItem(const std::string& luid, const std::string& data, const std::string& client = "");
  std::string itemByData(const std::string& data) const;  // server LUID or ""
  void mapItem(const std::string& luid, const std::string& client);
  std::string sortedData() const;  // every item's text, sorted, one per line

 private:
  PcsyncPc& pc_;
  bool connected_ = false;
  std::string root_, db_;
};

std::string toHex(const std::string& s);
// Runs the PHP-free python3 one-liners the tests use for independent digests.
std::string pythonMd5Cred(const std::string& user, const std::string& pass, const std::string& nonce);
