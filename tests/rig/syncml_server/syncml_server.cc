/*
 * Plays the server's half of a sync session over a PcsyncPc link, leaving the WBXML and database
 * work to command line tools. Outgoing text passes through numbered files and xml2wbxml before the
 * PUT; incoming bytes go the other way through wbxml2xml, and the raw form stays in lastRaw for
 * devinfXml to search. writeProfile and zeroPackage both set the version that message() writes, so
 * one of them comes before any text that needs a different version. Items live in an SQLite file
 * that sql() alone touches.
 */
#include "syncml_server.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform_tree.h"

namespace {

// The counter is shared by all servers in the process, so names don't collide within a run: the
// first two calls give srv1 and srv2 whatever the suffix. A new process starts again at srv1 and
// overwrites files in the same root.
std::string tmpFile(const std::string& root, const char* suffix) {
  static int n = 0;
  return root + "/srv" + std::to_string(++n) + suffix;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Little-endian whatever the host: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes no terminator; the caller's zero-filled buffer supplies it. The text must fit between o
// and the end of b.
void putText(std::vector<uint8_t>& b, size_t o, const std::string& s) {
  std::memcpy(b.data() + o, s.data(), s.size());
}

// The credential scramble the PC suite and the phone share: b -> ((b-1)*7+0x5A) mod 255 + 1.
std::string scramble(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    auto b = static_cast<uint8_t>(c);
    // The result is always 1..255, so a scrambled text never contains the zero that ends it in the
    // profile. 'a' (97) gives (96*7+90) % 255 + 1 = 253.
    c = static_cast<char>(((b - 1) * 7 + 0x5A) % 255 + 1);
  }
  return out;
}

}  // namespace

std::string toHex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  // Unsigned, because a negative char would index before the digit table. "Az" becomes "417A".
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

std::string pythonMd5Cred(const std::string& user, const std::string& pass, const std::string& nonce) {
  std::string cmd =
      "python3 -c 'import hashlib,base64;u=b\"" + user + ":" + pass + "\";n=b\"" + nonce +
      "\";print(base64.b64encode(hashlib.md5(base64.b64encode(hashlib.md5(u).digest())+b\":\"+n)"
      ".digest()).decode())'";
  std::string out;
  run_command(cmd, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

SyncmlServer::SyncmlServer(PcsyncPc& pc, std::string root, std::string db)
    : pc_(pc), root_(std::move(root)), db_(std::move(db)) {
  // An existing database keeps its rows, so a second server on the same file continues with the
  // same items.
  sql("CREATE TABLE IF NOT EXISTS items(luid TEXT PRIMARY KEY, client TEXT NOT NULL DEFAULT '', "
      "data TEXT NOT NULL);");
}

bool SyncmlServer::writeProfile(const ServerProfile& p) {
  version = p.version;
  std::vector<uint8_t> b(1748, 0);
  b[0] = p.version;
  putText(b, 1, scramble(p.user));
  putText(b, 28, scramble(p.password));
  b[55] = 1;  // OBEX
  b[56] = p.auth;
  for (int t = 1; t <= 4; ++t) {
    // Type 1 starts at 900 and type 4 at 1536; the last 212-byte block ends exactly at 1748, the
    // size of the record.
    size_t o = 900 + (t - 1) * 212;
    put32(b, o, p.enabled[t]);
    b[o + 4] = p.next[t];
    putText(b, o + 40, p.uri[t]);
  }
  std::string dir = root_ + "/data/Syncml";
  run_command("mkdir -p " + dir + " " + root_ + "/data/_OrvaneBnR_");
  std::ofstream out(dir + "/SyncML7.dat", std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> SyncmlServer::readProfile() const {
  std::string s = readAll(root_ + "/data/Syncml/SyncML7.dat");
  return std::vector<uint8_t>(s.begin(), s.end());
}

int SyncmlServer::zeroPackage(const std::string& code, uint8_t v, bool tasks) {
  // Must precede message(), which reads the member to choose the version text.
  version = v;
  if (!connected_) pc_.connect(0x2000, "SYNCML-SYNC");
  connected_ = true;
  std::string body = "<Alert><CmdID>1</CmdID><Data>" + code +
                     "</Data><Item><Target><LocURI>card</LocURI></Target><Source><LocURI>"
                     "./Phonebook</LocURI></Source></Item>" +
                     std::string(tasks ? "<Item><Target><LocURI>task</LocURI></Target><Source><LocURI>"
                                         "./Task</LocURI></Source></Item>"
                                       : "") +
                     "</Alert>";
  std::string xml = message(body);
  std::string in = tmpFile(root_, ".xml"), out = tmpFile(root_, ".wbxml");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // converter opens it.
  std::ofstream(in) << xml;
  if (run_command("xml2wbxml -v 1.2 -o " + out + " " + in + " >/dev/null 2>&1") != 0) return -1;
  obexpkt::Request r;
  r.type = "application/vnd.syncml+wbxml";
  r.service = "SYNCML-DS";
  std::string w = readAll(out);
  r.body.assign(w.begin(), w.end());
  auto rsp = pc_.put(r);
  // The last response decides the result, and its first byte is the OBEX code. -1 stands for both
  // a failed conversion and no response.
  return rsp.empty() || rsp.back().empty() ? -1 : rsp.back()[0];
}

std::string SyncmlServer::get() {
  obexpkt::Request r;
  Bytes body;
  pc_.get(r, &body);
  // Recorded before any early return, so size and raw bytes are current even when the conversion
  // fails or nothing came.
  lastSize = body.size();
  lastRaw = body;
  if (body.empty()) return "";
  std::string in = tmpFile(root_, ".wbxml"), out = tmpFile(root_, ".xml");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(body.data()),
                                            static_cast<std::streamsize>(body.size()));
  if (run_command("wbxml2xml -m 2 -o " + out + " " + in + " >/dev/null 2>&1") != 0) return "";
  return readAll(out);
}

int SyncmlServer::put(const std::string& xml) {
  std::string in = tmpFile(root_, ".xml"), out = tmpFile(root_, ".wbxml");
  std::ofstream(in) << xml;
  if (run_command("xml2wbxml -v 1.2 -o " + out + " " + in + " >/dev/null 2>&1") != 0) return -1;
  obexpkt::Request r;
  std::string w = readAll(out);
  r.body.assign(w.begin(), w.end());
  auto rsp = pc_.put(r);
  return rsp.empty() || rsp.back().empty() ? -1 : rsp.back()[0];
}

// Returns the text up to the first close after open. A missing tag and an empty element both give
// "".
std::string SyncmlServer::field(const std::string& x, const std::string& open,
                                const std::string& close, size_t from) {
  size_t i = x.find(open, from);
  if (i == std::string::npos) return "";
  i += open.size();
  size_t j = x.find(close, i);
  return j == std::string::npos ? "" : x.substr(i, j - i);
}

std::vector<ClientCommand> SyncmlServer::commands(const std::string& x) {
  std::vector<ClientCommand> out;
  // Results are grouped in this order of names, not in the order of the message: every Status
  // comes before the first Alert.
  for (const char* name : {"Status", "Alert", "Add", "Replace", "Delete", "Map", "Sync"}) {
    std::string open = std::string("<") + name + ">";
    std::string close = std::string("</") + name + ">";
    for (size_t at = x.find(open); at != std::string::npos; at = x.find(open, at + 1)) {
      // A Sync encloses other commands, so its text is cut at NumberOfChanges to keep their fields
      // out of its own.
      size_t end = x.find(std::string(name) == "Sync" ? "<NumberOfChanges>" : close, at);
      std::string c = x.substr(at, end == std::string::npos ? std::string::npos : end - at);
      ClientCommand k;
      k.cmd = name;
      k.cmdId = field(c, "<CmdID>", "</CmdID>");
      k.code = field(c, "<Data>", "</Data>");
      k.cmdRef = field(c, "<CmdRef>", "</CmdRef>");
      k.target = field(c, "<Cmd>", "</Cmd>");
      k.luid = field(c, "<Source><LocURI>", "</LocURI>");
      k.moreData = c.find("<MoreData") != std::string::npos;
      k.size = field(c, "<Size xmlns=\"syncml:metinf\">", "</Size>");
      // code above keeps the CDATA wrapper, while data holds the bare text and stays empty for a
      // Data element without CDATA.
      std::string d = field(c, "<Data><![CDATA[", "]]></Data>");
      if (!d.empty()) k.data = d;
      out.push_back(k);
    }
  }
  return out;
}

// Each call uses up a MsgID, even if the text is never sent, so build messages in sending order.
std::string SyncmlServer::message(const std::string& body, bool final, const std::string& extra) {
  const char* v = version == 2 ? "1.1" : "1.2";
  std::string x = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML ") +
                  v + "//EN\" \"http://www.syncml.org/\">\n<SyncML><SyncHdr><VerDTD>" + v +
                  "</VerDTD><VerProto>SyncML/" + v + "</VerProto><SessionID>1</SessionID><MsgID>" +
                  std::to_string(nextMsgId++) +
                  "</MsgID><Target><LocURI>IMEI:phone</LocURI></Target><Source><LocURI>"
                  "http://server/sync</LocURI></Source>" + extra + "</SyncHdr><SyncBody>" + body +
                  (final ? "<Final/>" : "") + "</SyncBody></SyncML>\n";
  return x;
}

std::string SyncmlServer::status(const std::string& msgRef, const std::string& cmdRef,
                                 const std::string& cmd, const std::string& code,
                                 const std::string& extra) {
  return "<Status><CmdID>" + std::to_string(nextCmdId++) + "</CmdID><MsgRef>" + msgRef +
         "</MsgRef><CmdRef>" + cmdRef + "</CmdRef><Cmd>" + cmd + "</Cmd>" + extra + "<Data>" + code +
         "</Data></Status>";
}

void SyncmlServer::sql(const std::string& statement, std::string* out) const {
  // Passing the statement in a file keeps its quotes away from the shell.
  std::string file = tmpFile(root_, ".sql");
  std::ofstream(file) << statement << "\n";
  run_command("sqlite3 " + db_ + " < " + file, out);
}

void SyncmlServer::addItem(const std::string& luid, const std::string& data, const std::string& client) {
  // Hex literals let quotes and line breaks through unchanged, and the cast stores text, since
  // SQLite never treats a blob as equal to text. Adding an existing luid replaces the whole row,
  // including its client value.
  sql("INSERT OR REPLACE INTO items VALUES(CAST(X'" + toHex(luid) + "' AS TEXT), CAST(X'" +
      toHex(client) + "' AS TEXT), CAST(X'" + toHex(data) + "' AS TEXT));");
}

std::string SyncmlServer::itemByData(const std::string& data) const {
  std::string out;
  sql("SELECT luid FROM items WHERE data = CAST(X'" + toHex(data) + "' AS TEXT) LIMIT 1;", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// An unknown luid matches no row and changes nothing.
void SyncmlServer::mapItem(const std::string& luid, const std::string& client) {
  sql("UPDATE items SET client = CAST(X'" + toHex(client) + "' AS TEXT) WHERE luid = CAST(X'" +
      toHex(luid) + "' AS TEXT);");
}

std::string SyncmlServer::sortedData() const {
  std::string out;
  // Printed as hex so that an item containing line breaks still takes one line; equal items each
  // keep theirs.
  sql("SELECT hex(data) FROM items ORDER BY data;", &out);
  return out;
}

std::string SyncmlServer::devinfXml(const char* language) const {
  const Bytes& b = lastRaw;
  // OPAQUE (0xC3), an mb_u_int32 length, then a WBXML 1.2 document header.
  for (size_t i = 4; i + 6 < b.size(); ++i) {
    if (b[i] != 0xC3) continue;
    size_t j = i + 1;
    uint32_t len = 0;
    int n = 0;
    while (j < b.size() && n < 5) {
      // Seven bits per byte, high bit set while more follow: 81 20 gives 1*128 + 32 = 160.
      len = len << 7 | (b[j] & 0x7F);
      ++n;
      if ((b[j++] & 0x80) == 0) break;
    }
    // A C3 byte can also occur inside other data, so a candidate counts only if a version byte 02
    // follows the length and the document fits in the message.
    if (j + 4 > b.size() || b[j] != 0x02 || j + len > b.size()) continue;
    std::string in = tmpFile(root_, ".wbxml"), out = tmpFile(root_, ".xml");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(b.data() + j), len);
    // The first candidate that passes settles the result; if it fails to convert, the search
    // doesn't go on.
    if (run_command(std::string("wbxml2xml -m 2 -l ") + language + " -o " + out + " " + in +
                    " >/dev/null 2>&1") != 0)
      return "";
    return readAll(out);
  }
  return "";
}
