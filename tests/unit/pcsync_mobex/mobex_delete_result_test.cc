// How the SMS and MMS delete handlers word each adapter result. The adapters are
// replaced at link time (--wrap), so results the data service never produces today, such
// as 5 for an unknown message, are covered too.
#include <gtest/gtest.h>

#include <string>

#include "mobex_handlers.h"
#include "mobex_tag.h"
#include "mxc_bytebuffer.h"

namespace {
uint8_t g_result = 0;
int g_calls = 0;
}  // namespace

// The wrapped names are the adapters' mangled ones (uint8_t f(uint32_t, uint32_t)).
extern "C" uint8_t __wrap__Z21smldsSmsAdapterDeletejj(uint32_t, uint32_t) {
  ++g_calls;
  return g_result;
}
extern "C" uint8_t __wrap__Z21smldsMmsAdapterDeletejj(uint32_t, uint32_t) {
  ++g_calls;
  return g_result;
}

namespace {

using Handler = void (*)(ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *);

std::string answer(Handler h, uint8_t result) {
  g_result = result;
  ByteBuffer *body = nullptr, *params = nullptr, *out = nullptr, *out_params = nullptr;
  mxcBufferCreate(&body, 64);
  mxcBufferCreate(&params, 8);
  mxcBufferCreate(&out, 64);
  mxcBufferCreate(&out_params, 64);
  smldsMObexTagPutNumber(body, 0x0202, 1);
  smldsMObexTagPutNumber(body, 0x0201, 7);
  h(body, params, out, out_params);
  std::string text(reinterpret_cast<const char *>(mxcBufferGetData(out_params, 0)),
                   mxcBufferGetSize(out_params));
  for (ByteBuffer *b : {body, params, out, out_params}) mxcBufferFree(b);
  return text;
}

TEST(MObexDeleteResults, EachAdapterResultHasItsAnswer) {
  struct Case {
    const char *what;
    Handler handler;
    uint8_t result;
    const char *answer;
  };
  const Case cases[] = {
      {"sms ok", smldsMObexHandlerSmsDelete, 0, ""},
      {"sms unknown message", smldsMObexHandlerSmsDelete, 5, "ERROR:259"},
      {"sms failure", smldsMObexHandlerSmsDelete, 2, "ERROR:1"},
      {"sms exchange failure", smldsMObexHandlerSmsDelete, 254, "ERROR:1"},
      {"mms ok", smldsMObexHandlerMmsMsgDelete, 0, ""},
      {"mms unknown message", smldsMObexHandlerMmsMsgDelete, 5, "ERROR:259"},
      {"mms failure", smldsMObexHandlerMmsMsgDelete, 2, "ERROR:1"},
  };
  for (const Case &c : cases) {
    int before = g_calls;
    EXPECT_EQ(answer(c.handler, c.result), c.answer) << c.what;
    EXPECT_EQ(g_calls, before + 1) << c.what;
  }
}

}  // namespace
