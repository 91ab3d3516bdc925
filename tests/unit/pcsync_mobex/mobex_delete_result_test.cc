// How the SMS and MMS delete handlers word each adapter result. A message store installed
// at run time stands in for the adapters, so results the data service never produces
// today, such as 5 for an unknown message, are covered too.
#include <gtest/gtest.h>

#include <string>

#include "mobex_handlers.h"
#include "mobex_tag.h"
#include "mxc_bytebuffer.h"
#include "mxc_sms_adapter.h"

namespace {

uint8_t g_result = 0;
int g_sms_calls = 0, g_mms_calls = 0;
uint8_t sms_delete(uint32_t, uint32_t) {
  ++g_sms_calls;
  return g_result;
}
uint8_t mms_delete(uint32_t, uint32_t) {
  ++g_mms_calls;
  return g_result;
}
const MObexMsgStore kStore{sms_delete, mms_delete};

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
  smldsMObexSetMsgStore(&kStore);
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
    bool sms = c.handler == smldsMObexHandlerSmsDelete;
    int sms_before = g_sms_calls, mms_before = g_mms_calls;
    EXPECT_EQ(answer(c.handler, c.result), c.answer) << c.what;
    // Each handler asks its own store once.
    EXPECT_EQ(g_sms_calls, sms_before + (sms ? 1 : 0)) << c.what;
    EXPECT_EQ(g_mms_calls, mms_before + (sms ? 0 : 1)) << c.what;
  }
  smldsMObexSetMsgStore(nullptr);
  EXPECT_EQ(smldsMObexMsgStore().sms_delete, &smldsSmsAdapterDelete);
  EXPECT_EQ(smldsMObexMsgStore().mms_delete, &smldsMmsAdapterDelete);
}

}  // namespace
