// An in-process stand-in for the Java-side data service under the real data adapters: it
// answers the client's exchange (installed by reset()), keeps small stores of its own,
// logs every request, and can be told to answer one code with a given reply or a failed
// exchange.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mobexfake {

struct Reply {
  int rc = 0;                        // the exchange's result: 0, or -1 to -4
  std::vector<std::string> entries;  // entry 0 is the status line
};

struct Request {
  int code;
  std::string args;
};

struct Service {
  std::map<int, std::string> contacts, sim, groups, calendar, notes, accounts;
  std::map<int, std::string> sync_ids;  // store (1, 2) -> id
  std::vector<int> contact_changes, group_changes, calendar_changes;  // sync lists, action 0
  int contact_deletes = 0, group_deletes = 0, calendar_deletes = 0;   // sync counts, action 2
  std::vector<std::pair<int, int>> backup_items;  // (kind, count) answered to 170 and 174
  std::string password = "1234", cert_key = "87654321", privacy_flags = "17";
  bool calendar_present = true;
  struct Sms {
    std::string text, address;
    int status = 0;
    long long time = 0;
  };
  std::map<int, std::map<int, Sms>> sms;  // Java-side box (1 inbox, 2 sent, 3 drafts, 4 outbox)
  int last_sent = 0;
  std::map<std::string, std::map<int, std::string>> mms;  // box name -> id -> bytes
  std::string last_mms_write;

  std::map<int, Reply> forced;  // code -> the reply given instead of the store's
  std::function<bool(const Request &, Reply *)> hook;  // true: *reply is the answer
  std::vector<Request> log;

  size_t count_of(int code) const;
  Reply answer(const Request &r);
};

// The service the exchange talks to; reset() gives a fresh one.
Service &service();
void reset();

}  // namespace mobexfake
