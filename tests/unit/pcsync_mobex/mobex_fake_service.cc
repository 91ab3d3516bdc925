/*
 * Answers data service requests from memory. exchange() checks the framing of a request, logs it,
 * and then takes the reply from the forced table, the hook or Service::answer(), in that order,
 * before copying the entries into the caller's JavaResult. answer() switches on the request code
 * and reads or changes the maps, so later requests see the effect of earlier ones. All state sits
 * in the single Service behind g_service. reset() must run before a client call, since it installs
 * the exchange, and it ends the life of any reference that service() gave earlier.
 */
#include "mobex_fake_service.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "android_javatqs.h"

namespace mobexfake {

namespace {

Service *g_service = nullptr;

// Entry 0 is the status "0" and the values follow it, so ok({"7"}) gives the two entries "0" and
// "7".
Reply ok(std::vector<std::string> values = {}) {
  Reply r;
  r.entries.push_back("0");
  for (auto &v : values) r.entries.push_back(std::move(v));
  return r;
}
Reply status(const std::string &s) { return Reply{0, {s}}; }

// Every id is followed by a comma, the last one too: keys 1 and 3 give "1,3,", and an empty store
// gives an empty string. Ids come out in ascending order because the map is sorted.
std::string id_list(const std::map<int, std::string> &m) {
  std::string s;
  for (const auto &[k, v] : m) s += std::to_string(k) + ",";
  return s;
}
std::string id_list(const std::vector<int> &v) {
  std::string s;
  for (int k : v) s += std::to_string(k) + ",";
  return s;
}

// The new index is one above the highest in use: 1, 2 and 5 are followed by 6. Gaps are not
// refilled, but removing the highest entry makes its number available again.
int add(std::map<int, std::string> &m, const std::string &text) {
  int idx = m.empty() ? 1 : m.rbegin()->first + 1;
  m[idx] = text;
  return idx;
}

// An empty string is refused explicitly, because the loop alone would accept it and atoi would
// then turn it into 0.
bool all_digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The index is glued to the text, so "12BEGIN:VCARD..." replaces entry 12 with everything from
// "BEGIN:" on. Without that marker, or without digits alone before it, the status is "2". The
// status for an unknown index is passed in because the SIM store uses "7" where the others use
// "5".
Reply replace(std::map<int, std::string> &m, const std::string &args, const char *missing) {
  size_t at = args.find("BEGIN:");
  if (at == std::string::npos || !all_digits(args.substr(0, at))) return status("2");
  int idx = std::atoi(args.substr(0, at).c_str());
  if (!m.count(idx)) return status(missing);
  m[idx] = args.substr(at);
  return ok();
}

Reply remove(std::map<int, std::string> &m, const std::string &args) {
  if (!all_digits(args)) return status("2");
  if (!m.erase(std::atoi(args.c_str()))) return status("5");
  return ok();
}

// Malformed and unknown indexes both answer "5" here, unlike remove(), which separates "2" from
// "5".
Reply read(const std::map<int, std::string> &m, const std::string &args) {
  auto it = m.find(std::atoi(args.c_str()));
  if (!all_digits(args) || it == m.end()) return status("5");
  return ok({it->second});
}

// The reply carries the number of pairs, the constant "24", then each kind with its count. The
// pairs (1,5) and (2,0) become "2", "24", "1", "5", "2", "0" after the status.
Reply items(const std::vector<std::pair<int, int>> &list) {
  std::vector<std::string> v = {std::to_string(list.size()), "24"};
  for (auto [kind, count] : list) {
    v.push_back(std::to_string(kind));
    v.push_back(std::to_string(count));
  }
  return ok(v);
}

}  // namespace

size_t Service::count_of(int code) const {
  size_t n = 0;
  for (const auto &r : log) n += r.code == code;
  return n;
}

Reply Service::answer(const Request &r) {
  const std::string &a = r.args;
  switch (r.code) {
    case 11: return ok({"1", "250", "20", "40", "20", "40", "20", "1"});
    case 12: return ok({std::to_string(sim.size()), "250", "0", "0", "0", "0", "0", "0", "0", "0"});
    case 15: return ok({std::to_string(add(sim, a))});
    case 16: return replace(sim, a, "7");
    case 17: return remove(sim, a);
    case 40: return ok({std::to_string(add(contacts, a))});
    case 41: return replace(contacts, a, "5");
    case 42: return remove(contacts, a);
    case 43: return ok({std::to_string(add(calendar, a))});
    case 44: return replace(calendar, a, "5");
    case 45: return remove(calendar, a);
    case 49: return ok({std::to_string(add(notes, a))});
    // Notes have no "BEGIN:" marker, so the index is the run of leading digits: "12Buy milk" is
    // index 12 and text "Buy milk".
    case 50: {
      size_t n = 0;
      while (n < a.size() && a[n] >= '0' && a[n] <= '9') ++n;
      int idx = std::atoi(a.substr(0, n).c_str());
      if (!notes.count(idx)) return status("5");
      notes[idx] = a.substr(n);
      return ok();
    }
    case 51: return remove(notes, a);
    case 53: return ok({"1"});
    case 54: return ok({privacy_flags});
    case 55: return ok({a == password ? "1" : "0"});
    case 56: return ok({cert_key});
    case 57: return ok({a == cert_key ? "1" : "0"});
    // Several cards arrive in one string and are cut at each "BEGIN:VCARD". For the last card next
    // is npos, and substr clamps the huge length to the end of the text. Two cards put into an
    // empty store answer "1,2,".
    case 58: {
      std::string list;
      for (size_t pos = a.find("BEGIN:VCARD"); pos != std::string::npos;) {
        size_t next = a.find("BEGIN:VCARD", pos + 1);
        list += std::to_string(add(contacts, a.substr(pos, next - pos))) + ",";
        pos = next;
      }
      return ok({list});
    }
    // Ids are separated by commas, and a trailing comma adds no extra item. Unknown ids are
    // skipped and the answer is still success.
    case 59: {
      std::istringstream in(a);
      for (std::string i; std::getline(in, i, ',');) contacts.erase(std::atoi(i.c_str()));
      return ok();
    }
    case 60: return ok({std::to_string(add(groups, a))});
    case 61: return replace(groups, a, "5");
    case 62: return remove(groups, a);
    case 70: return read(contacts, a);
    case 80: return read(sim, a);
    case 90: return read(calendar, a);
    case 100: return read(notes, a);
    case 140: return read(accounts, a);
    case 150: return read(groups, a);
    case 71: case 73: return ok({std::to_string(contacts.size())});
    case 72: case 74: return ok({std::to_string(contacts.size()), id_list(contacts)});
    case 82: return ok({std::to_string(sim.size()), id_list(sim)});
    case 91: return ok({std::to_string(calendar.size())});
    case 92: return ok({std::to_string(calendar.size()), id_list(calendar)});
    case 93: return status(calendar_present ? "0" : "1");
    case 101: return ok({std::to_string(notes.size()), id_list(notes)});
    case 102: return ok({std::to_string(notes.size())});
    case 141: return ok({std::to_string(accounts.size())});
    case 151: case 153: return ok({std::to_string(groups.size())});
    case 152: case 154: return ok({std::to_string(groups.size()), id_list(groups)});
    case 170: case 174: return items(backup_items);
    case 173: {
      // Kinds after the code, then 24-character items.
      std::vector<std::pair<int, int>> list;
      // Within an item the kind is the first 4 characters and the count is the 2 characters at
      // offset 6. A remainder shorter than 24 characters is ignored.
      for (size_t at = 8; at + 24 <= a.size(); at += 24)
        list.emplace_back(std::atoi(a.substr(at, 4).c_str()), std::atoi(a.substr(at + 6, 2).c_str()));
      return items(list);
    }
    case 171: case 176: case 179: return ok();
    case 178: return a.size() < 4 ? status("2") : ok({std::to_string(add(groups, a.substr(4)))});
    case 120: case 121: case 122: case 123: {
      // The codes do not follow the box numbers: 120 is box 2, 121 box 1, 122 box 3 and 123 box 4.
      // The blocks starting at 126 and 131 use the same order.
      static const int kBox[] = {2, 1, 3, 4};
      return ok({std::to_string(sms[kBox[r.code - 120]].size())});
    }
    case 126: case 127: case 128: case 129: {
      static const int kBox[] = {2, 1, 3, 4};
      std::string list;
      for (const auto &[id, m] : sms[kBox[r.code - 126]]) list += std::to_string(id) + ",";
      return ok({std::to_string(sms[kBox[r.code - 126]].size()), list});
    }
    case 131: case 132: case 133: case 134: {
      static const int kBox[] = {2, 1, 3, 4};
      auto &box = sms[kBox[r.code - 131]];
      auto it = box.find(std::atoi(a.c_str()));
      // A missing message still gives five entries, as many as a found one.
      if (!all_digits(a) || it == box.end()) return Reply{0, {"5", "", "", "", ""}};
      return ok({it->second.text, std::to_string(it->second.status), it->second.address,
                 std::to_string(it->second.time)});
    }
    case 26: {
      for (auto &[box, m] : sms)
        if (m.erase(std::atoi(a.c_str()))) return ok();
      return status("5");
    }
    case 27: return ok();
    case 28: return ok({std::to_string(last_sent)});
    // Entry 0 is the message count here, not a status, and the ids follow one per entry. Indexing
    // mms with an unknown box name creates an empty box, so the count is 0.
    case 32: {
      Reply reply{0, {std::to_string(mms[a].size())}};
      for (const auto &[id, bytes] : mms[a]) reply.entries.push_back(std::to_string(id));
      return reply;
    }
    // Entry 0 is the byte length and entry 1 the message itself. An id found in none of the boxes
    // answers length "0" alone.
    case 33: {
      for (auto &[box, m] : mms) {
        auto it = m.find(std::atoi(a.c_str()));
        if (it != m.end()) return Reply{0, {std::to_string(it->second.size()), it->second}};
      }
      return Reply{0, {"0"}};
    }
    // The 42 is the id under which exchange() files the written bytes in the outbox.
    case 34: return Reply{0, {"02", "42"}};
    case 37: return ok();
    case 38: {
      std::vector<std::string> v = {"subject", "from", "", "", "", "", "1", "2", "3",
                                    "1", "0", "0", "0", "0", "0", "7", "1", "9"};
      return ok(v);
    }
    case 39: return ok({"4"});
    case 400: {
      auto it = sync_ids.find(std::atoi(a.c_str()));
      return ok({it == sync_ids.end() ? "0" : it->second});
    }
    // The code selects the store, 401 being store 1 and 402 store 2. Empty arguments erase the id,
    // after which code 400 answers "0" for that store.
    case 401: case 402:
      if (a.empty()) sync_ids.erase(r.code - 400);
      else sync_ids[r.code - 400] = a;
      return ok();
    // Contact and group changes are cleared together; the calendar lists and count keep their
    // values.
    case 403: contact_changes.clear(); group_changes.clear(); contact_deletes = group_deletes = 0; return ok();
    case 404: case 413: case 414: return ok();
    case 405: return ok({std::to_string(contact_changes.size())});
    case 406: return ok({std::to_string(contact_deletes)});
    case 407: return ok({std::to_string(group_changes.size())});
    case 408: return ok({std::to_string(group_deletes)});
    case 409: return ok({std::to_string(group_changes.size()), id_list(group_changes)});
    case 411: return ok({std::to_string(contact_changes.size()), id_list(contact_changes)});
    case 415: return ok({std::to_string(calendar_changes.size())});
    case 416: return ok({std::to_string(calendar_deletes)});
    case 417: return ok({std::to_string(calendar_changes.size()), id_list(calendar_changes)});
    // The deleted ids are a fixed list, independent of the delete counts that a test sets.
    case 410: case 412: case 418: return ok({"3", "900,901,902,"});
    default: return status("2");
  }
}

Service &service() {
  if (g_service == nullptr) g_service = new Service;
  return *g_service;
}

namespace {

// The client's exchange, answered in-process.
int exchange(int code, const char *request, const void *data, size_t data_length,
                        JavaResult *result) {
  if (request == nullptr || result == nullptr) return -1;
  std::memset(result, 0, sizeof(*result));
  size_t len = std::strlen(request);
  // A request needs 3 leading characters and the closing "\r\n\n", hence at least 6. The first
  // terminator found must be the one at the end, so one inside the arguments is refused. A request
  // of 9 characters has 3 characters of arguments, starting at offset 3.
  if (len < 6 || std::strstr(request, "\r\n\n") != request + len - 3) return -1;
  mobexfake::Service &s = mobexfake::service();
  mobexfake::Request r{code, std::string(request + 3, len >= 6 ? len - 6 : 0)};
  // Logging comes before the reply is chosen, so requests that are forced to fail are counted as
  // well.
  s.log.push_back(r);
  if (code == 34 && data) {
    s.last_mms_write.assign(static_cast<const char *>(data), data_length);
    s.mms["outbox"][42] = s.last_mms_write;
  }
  mobexfake::Reply reply;
  auto forced = s.forced.find(code);
  if (forced != s.forced.end()) reply = forced->second;
  else if (!(s.hook && s.hook(r, &reply))) reply = s.answer(r);
  // A failed exchange returns before any entry is copied, leaving the zeroed result with count 0.
  if (reply.rc != 0) return reply.rc;
  for (const std::string &e : reply.entries) {
    if (result->count >= JAVACALL_RESULT_MAX) break;
    // Each entry is a malloc copy that passes to the caller in the result. The length is stored
    // separately, so entries with NUL bytes inside, such as message data, keep their full size.
    char *copy = static_cast<char *>(std::malloc(e.size() + 1));
    std::memcpy(copy, e.data(), e.size());
    copy[e.size()] = '\0';
    result->lengths[result->count] = static_cast<int32_t>(e.size());
    result->lines[result->count++] = copy;
  }
  return 0;
}

}  // namespace

void reset() {
  delete g_service;
  g_service = new Service;
  android_javatqs_set_exchange(exchange);
}

}  // namespace mobexfake
