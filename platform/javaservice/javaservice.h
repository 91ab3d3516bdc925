// The stand-in for the phone's Java-side data service that pcsyncd reaches on
// 127.0.0.1:1108: requests "%03d<arguments>\r\n\n" (code 34 adds counted bytes), replies
// as lines, blocks or counted bytes. Stateful on SQLite, or scripted.
#pragma once
#include <map>
#include <string>

struct sqlite3;

namespace javaservice {

enum class Fault { kNone, kRefuse, kCloseMidReply, kSlow, kNoDot, kOver500 };

struct Options {
  std::string bind = "127.0.0.1";
  int port = 1108;
  std::string port_file;  // the bound port is written here (for --port 0)
  std::string db = ":memory:";
  std::string seed;       // SQL file run after the schema
  std::string script;     // scripted mode when set
  std::string log;        // request log
  Fault fault = Fault::kNone;
  int delay_ms = 200;     // slow: pause between reply lines
  int lines = 600;        // over-500: value lines sent without "."
};

// The answer of the stateful service to one request (without faults).
class Store {
 public:
  bool open(const std::string &db, const std::string &seed, std::string *error);
  ~Store();
  std::string answer(const std::string &request, const std::string &extra);
  // A log of the separator decisions, for the request log.
  std::string take_notes();

 private:
  std::string dispatch(int code, const std::string &args, const std::string &extra);
  sqlite3 *db_ = nullptr;
  std::string notes_;
  long long last_sent_sms_ = 0;
};

// Request bytes -> reply bytes; "> " and "< " lines with C escapes (see docs/pcsync.md).
bool load_script(const std::string &file, std::map<std::string, std::string> *script,
                 std::string *error);
std::string escape(const std::string &bytes);
std::string unescape(const std::string &text);

int serve(const Options &options);

}  // namespace javaservice
