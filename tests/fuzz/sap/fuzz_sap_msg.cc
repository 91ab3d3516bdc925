// A client's bytes in chunks of any size, connections opened and closed, the user's answers
// and indications, disconnection time-outs, and the server stopped and started again, in the
// order the input gives. The port events go straight to the layer's BTU handler, as the BTU
// task would hand them. At the end every buffer must have come back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "fake_port.h"
#include "gki.h"
#include "sap_int.h"

namespace {

// Prints the failed condition's text and traps, so the fuzzer records a crash. The do/while form
// makes it one statement, which lets it stand unbraced after an if.
#define SAP_FUZZ_CHECK(cond)                                \
  do {                                                      \
    if (!(cond)) {                                          \
      std::fprintf(stderr, "fuzz_sap_msg: %s\n", #cond);   \
      __builtin_trap();                                     \
    }                                                       \
  } while (0)

const BD_ADDR kClient = {0x00, 0x1B, 0xDC, 0x0F, 0x55, 0x01};

// SAP_TRANSFER_APDU_REQ_EVT hands over a buffer, which has to be freed here or the final pool
// comparison fails. No event is answered from here; responses come from answer(), whenever the
// input picks them.
void cback(UINT8 event, void *p_data, UINT8, tSAP_CB *) {
  if (event == SAP_TRANSFER_APDU_REQ_EVT) GKI_freebuf(static_cast<BT_HDR *>(p_data));
}

// What the BTU task does with the message sap_rfc_cback would post.
void direct(UINT32 events, UINT16 handle) {
  // The message lives on the stack, valid only until sap_proc_btu_event returns. Zeroing leaves
  // offset at 0, matching the event copied to the start of data.
  alignas(BT_HDR) UINT8 m[sizeof(BT_HDR) + sizeof(tSAP_RFC_EVT)] = {};
  auto *p = reinterpret_cast<BT_HDR *>(m);
  p->event = 0x3A00;
  p->len = sizeof(tSAP_RFC_EVT);
  const tSAP_RFC_EVT e{events, handle};
  std::memcpy(p->data, &e, sizeof(e));
  sap_proc_btu_event(p);
}

bool start() {
  tSAP_REG reg{cback, 300, 8, 0, "SIM Access"};
  if (SAP_StartServer(&reg) != SAP_SUCCESS) return false;
  // Keyed by the current port_handle, so it has to follow SAP_StartServer and be repeated on every
  // restart.
  port_api().SetEventCallback(sap_cb.port_handle, direct);
  return true;
}

// One free count per fixed pool, so comparing two snapshots shows a loss in one pool even if
// another gained.
std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

// Asks for 0 to 255 bytes. On a null buffer the payload stays unread in the input, and the caller
// passes the null on.
BT_HDR *data_buf(fuzzin::In &in) {
  const UINT16 n = in.u8();
  BT_HDR *b = SAP_GetMsgBuf(n);
  if (b != nullptr) {
    const std::vector<uint8_t> d = in.bytes(n);
    if (!d.empty()) std::memcpy(b->data + b->offset, d.data(), d.size());
  }
  return b;
}

// Runs without looking at the connection state, so answers also come unasked. Return values are
// ignored: a buffer from data_buf belongs to the SAP call even if it refuses.
void answer(fuzzin::In &in) {
  const UINT8 r = in.u8();
  switch (in.u8() % 12) {
    case 0: SAP_ConnectRsp(r % 6, in.u16(), in.u8()); break;
    case 1: SAP_DisconnectRsp(); break;
    case 2: SAP_DisconnectInd(r & 1); break;
    case 3: SAP_TransferApduRsp(r % 3, data_buf(in)); break;
    case 4: SAP_TransferAtrRsp(r % 3, data_buf(in)); break;
    case 5: SAP_PowerSimOffRsp(r); break;
    case 6: SAP_PowerSimOnRsp(r); break;
    case 7: SAP_ResetSimRsp(r); break;
    case 8: SAP_CardReaderStatusRsp(r, in.u8()); break;
    case 9: SAP_StatusInd(r); break;
    case 10: SAP_TransferApduReq(data_buf(in)); break;
    default: SAP_TransferApduRsp(SAP_RESULT_OK, nullptr); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    fuzzroot::make("sap_msg");
    GKI_init();
    return true;
  }();
  (void)once;
  // Taken before FakePort exists and compared after its scope closes, so whatever its destructor
  // releases is counted.
  const std::vector<UINT16> before = pools();
  {
    kit::FakePort port;
    SAP_Init();
    SAP_FUZZ_CHECK(start());
    fuzzin::In in{data, size};
    while (in.n > 0) {
      const UINT16 h = sap_cb.port_handle;
      switch (in.u8() % 8) {
        case 0:
        case 1:
        case 2: {
          // Gives 1 to 80 bytes: a length byte of 200 asks for 200 % 80 + 1 = 41.
          const std::vector<uint8_t> chunk = in.bytes(in.u8() % 80 + 1);
          if (!port.connected(h)) port.peer_connect(h, kClient);
          port.peer_send(h, chunk);
          break;
        }
        case 3:
        case 4:
          answer(in);
          break;
        case 5:
          if (port.connected(h)) port.peer_close(h);
          else port.peer_connect(h, kClient);
          break;
        case 6:
          sap_process_timeout();
          port.finish_close(h);
          break;
        default:
          SAP_StopServer();
          // If the stop leaves started set, the loop carries on with the same server.
          if (!sap_cb.started) SAP_FUZZ_CHECK(start());
          break;
      }
      SAP_FUZZ_CHECK(sap_cb.state < SAP_NUM_STATES && sap_cb.sub_state <= SAP_SUBSTATE_DISCONNECTING);
    }
    SAP_StopServer();
    sap_util_parse_reset(&sap_cb.parser);
    port.take_written(sap_cb.port_handle);
  }
  SAP_FUZZ_CHECK(pools() == before);
  return 0;
}
