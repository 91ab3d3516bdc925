/*
 * Runs one m-obex request per call and hands back the reply as plain byte vectors. put and get
 * copy their inputs into ByteBuffers, call the dispatcher, copy both outputs into an Answer and
 * then free all four buffers, so an Answer stays valid on its own. Listing bodies can then be
 * split into records for comparison.
 */
#include "mobex_test_util.h"

#include "mxc_obex_calls.h"

namespace mobextest {

namespace {

ByteBuffer *buffer_of(const Bytes &b, uint32_t capacity) {
  ByteBuffer *buf = nullptr;
  mxcBufferCreate(&buf, capacity);
  // Empty input still yields a created buffer, so the handlers get a buffer even for an absent
  // body.
  if (!b.empty()) mxcBufferAppend(buf, b.data(), static_cast<uint32_t>(b.size()));
  return buf;
}

Bytes bytes_of(const ByteBuffer *buf) {
  const uint8_t *p = mxcBufferGetData(buf, 0);
  return p ? Bytes(p, p + mxcBufferGetSize(buf)) : Bytes{};
}

}  // namespace

Answer put(const char *type, const Bytes &params, const Bytes &body, const char *name,
           int final_flag) {
  ByteBuffer *in_body = buffer_of(body, 64), *in_params = buffer_of(params, 64);
  ByteBuffer *out = buffer_of({}, 1024), *out_params = buffer_of({}, 1024);
  Answer a;
  a.rc = smldsMObexHandlerPut(final_flag, type, name, in_body, in_params, out, out_params);
  a.body = bytes_of(out);
  a.params = bytes_of(out_params);
  for (ByteBuffer *b : {in_body, in_params, out, out_params}) mxcBufferFree(b);
  return a;
}

Answer get(const char *type, const Bytes &params, const Bytes &body, const char *name) {
  ByteBuffer *in_body = buffer_of(body, 64), *in_params = buffer_of(params, 64);
  ByteBuffer *out = buffer_of({}, 1024), *out_params = buffer_of({}, 64);
  Answer a;
  // A marker value, so a handler that never sets the total is noticed.
  a.total = 0x12345678;
  a.rc = smldsMObexHandlerGet(type, name, in_body, in_params, &a.total, out, out_params);
  a.body = bytes_of(out);
  a.params = bytes_of(out_params);
  for (ByteBuffer *b : {in_body, in_params, out, out_params}) mxcBufferFree(b);
  return a;
}

std::vector<std::pair<uint32_t, std::string>> records(const Bytes &body) {
  std::vector<std::pair<uint32_t, std::string>> out;
  // Borrowed only for its big-endian u32 reader.
  Answer a;
  a.body = body;
  size_t at = 0;
  while (at + 8 <= body.size()) {
    uint32_t id = a.u32(at), len = a.u32(at + 4);
    // Each record is id, length and text; one whose length runs past the body ends the list and is
    // dropped.
    if (at + 8 + len > body.size()) break;
    out.emplace_back(id, std::string(body.begin() + static_cast<long>(at + 8),
                                     body.begin() + static_cast<long>(at + 8 + len)));
    at += 8 + len;
  }
  return out;
}

std::string vcard(const std::string &name) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nEND:VCARD";
}

}  // namespace mobextest
