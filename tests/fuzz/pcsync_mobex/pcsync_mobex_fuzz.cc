// Input: mode byte, row byte, then length-prefixed Type (raw mode), App-Parameters, a
// data-service reply, and the rest as body.
//   mode bit 0: GET (else PUT); bit 1: raw Type text (else the table row); bit 2: every
//   data-service request gets the fuzzed reply (entries split at '\n', a first byte of
//   0xFF makes the exchange fail); bit 3: the request is repeated as a continuation;
//   bit 4: ABORT, bit 5: DISCONNECT afterwards.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../fuzz_memroot.h"
#include "mobex_fake_service.h"
#include "mobex_handlers.h"
#include "mobex_state.h"
#include "mxc_obex_calls.h"
#include "smlds_pim_adapter.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string take(size_t len) {
    len = len < n ? len : n;
    std::string s(reinterpret_cast<const char *>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

ByteBuffer *buffer_of(const std::string &s) {
  ByteBuffer *b = nullptr;
  mxcBufferCreate(&b, 64);
  if (!s.empty()) mxcBufferAppend(b, s.data(), static_cast<uint32_t>(s.size()));
  return b;
}

const char *row_type(const MObexHandlerTable &t, uint8_t index) {
  size_t rows = 0;
  for (const MObexCategory &c : t.categories) rows += c.rows.size();
  size_t want = index % rows;
  for (const MObexCategory &c : t.categories) {
    if (want < c.rows.size()) return c.rows[want].type;
    want -= c.rows.size();
  }
  return nullptr;
}

// A count from the service between 300 and the listing limit reads as 300: a listing
// logs each id, and tens of thousands of lines per run would slow the fuzzer to a crawl
// without reaching new code. Counts past the limit stay (their refusal is a path).
std::string clamp_count(std::string e) {
  if (e.empty() || e.size() > 5 || e.find_first_not_of("0123456789") != std::string::npos) return e;
  long v = std::strtol(e.c_str(), nullptr, 10);
  return v > 300 && v <= 0xFFFF ? "300" : e;
}

void seed(mobexfake::Service &s) {
  for (int i = 1; i <= 3; ++i) {
    s.contacts[i] = "BEGIN:VCARD\r\nN:A\r\nEND:VCARD";
    s.groups[i] = "BEGIN:VCARD\r\nN:G\r\nEND:VCARD";
    s.calendar[i] = "BEGIN:VCALENDAR\r\nEND:VCALENDAR";
    s.notes[i] = "memo";
    s.accounts[i] = "account";
    s.contact_changes.push_back(i);
  }
  s.backup_items = {{1, 3}, {4, 2}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string data = fuzzroot::make("pcsync_mobex_fuzz") + "/data";
  mkdir(data.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  uint8_t mode = in.u8(), row = in.u8();
  bool is_get = mode & 1;
  std::string type = (mode & 2) ? in.take(in.u8()) : row_type(is_get ? kMObexGetTable : kMObexPutTable, row);
  std::string params = in.take(in.u8());
  std::string reply = in.take(in.u8());
  std::string body = in.take(in.n);

  mobexfake::reset();
  mobexfake::Service &svc = mobexfake::service();
  seed(svc);
  if (mode & 4) {
    svc.hook = [reply](const mobexfake::Request &, mobexfake::Reply *r) {
      if (!reply.empty() && static_cast<uint8_t>(reply[0]) == 0xFF) {
        r->rc = -2;
        return true;
      }
      r->entries.clear();
      size_t at = 0;
      while (at <= reply.size()) {
        size_t nl = reply.find('\n', at);
        if (nl == std::string::npos) nl = reply.size();
        r->entries.push_back(clamp_count(reply.substr(at, nl - at)));
        at = nl + 1;
      }
      return true;
    };
  }
  smldsMObexStateReset();
  smldsPimAdapterReset();
  smldsMObexHandlerDBStart();

  for (int round = 0; round < ((mode & 8) ? 2 : 1); ++round) {
    ByteBuffer *b = buffer_of(body), *p = buffer_of(params), *out = buffer_of(""),
               *out_p = buffer_of("");
    if (round == 1 && mxcBufferGetSize(p) >= 3) p->read_pos[mxcBufferGetSize(p) - 1] ^= 1;
    uint32_t total = 0;
    if (is_get) smldsMObexHandlerGet(type.c_str(), nullptr, b, p, &total, out, out_p);
    else smldsMObexHandlerPut(3, type.c_str(), nullptr, b, p, out, out_p);
    for (ByteBuffer *x : {b, p, out, out_p}) mxcBufferFree(x);
  }
  if (mode & 16) smldsMObexHandlerAbout(type.c_str(), nullptr);
  if (mode & 32) smldsMObexHandlerDisconnect(type.data(), nullptr);
  smldsMObexStateReset();
  return 0;
}
