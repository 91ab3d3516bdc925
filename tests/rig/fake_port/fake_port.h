// A scripted fake of the port API for the component tests of the layers above RFCOMM (SIM
// access, OBEX): installed at runtime through PORT_SetApiOps, it gives port handles from 1,
// records what the layer did, keeps every byte it wrote, and plays the peer: connects,
// sends (whole, or split across reads), holds the layer's writes (partial writes until
// flow on), changes signals and closes, through the layer's own callbacks, at the moment
// the test steps it. One at a time; the destructor puts the real port API back.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "port_ops.h"

namespace kit {

class FakePort {
 public:
  FakePort();
  ~FakePort();
  FakePort(const FakePort &) = delete;
  FakePort &operator=(const FakePort &) = delete;

  // ---- What the layer did
  // One line per call that changes something, e.g. "create uuid=0x1101 scn=8 server=1
  // mtu=300 handle=1", "event_callback handle=1", "data_callback handle=1", "event_mask
  // handle=1 mask=0x00038205", "write_data handle=1 len=12 written=12", "write handle=1
  // len=12", "remove_connection handle=1", "remove_server handle=1", "control handle=1
  // signal=1", "send_error handle=1 errors=0x01", "flow handle=1 on", "purge handle=1
  // flags=0x03", "set_state handle=1 baud=3". Reads and status queries are not recorded.
  std::vector<std::string> take_calls();
  // Bytes the layer wrote on a port since the last call (taken), in order, across writes;
  // also after the port was removed.
  std::vector<uint8_t> take_written(uint16_t handle);
  bool exists(uint16_t handle) const;
  bool connected(uint16_t handle) const;
  bool is_server(uint16_t handle) const;
  uint8_t scn(uint16_t handle) const;
  uint16_t mtu(uint16_t handle) const;
  uint32_t mask(uint16_t handle) const;
  // FALSE after the layer called PORT_FlowControl(handle, FALSE).
  bool rx_flow_enabled(uint16_t handle) const;
  // The handle of the server port on a channel (0: none).
  uint16_t server_on(uint8_t scn) const;

  // ---- Scripted answers
  // The next RFCOMM_CreateConnection returns this result and gives no port.
  void refuse_next_create(int result) { refuse_create_ = result; }
  // PORT_ReadData and PORT_Read hand out at most this many bytes per call (0: no limit),
  // so a layer's reassembly across reads is exercised.
  void split_reads(uint16_t max_per_read) { read_limit_ = max_per_read; }
  // PORT_WriteData takes at most this many bytes in all (a partial write, then 0) until
  // flow_on(); negative: no limit. PORT_Write (a buffer) is always taken.
  void write_room(uint16_t handle, int bytes);
  // With true, a write that took everything reports TX_DATA|TX_EMPTY through the event
  // callback before it returns, as the real port does; default false (events only when
  // the test steps them).
  void events_in_write(bool on) { events_in_write_ = on; }

  // ---- The peer's side, through the layer's callbacks (events filtered by its mask)
  // A client for a server port (or the answer to a client port's connect): CONNECTED, then
  // the management callback with PORT_SUCCESS.
  void peer_connect(uint16_t handle, const BD_ADDR peer);
  // A client port's connect failed: CONNECT_FAILED, then the management callback with the
  // code; the port is gone.
  void connect_failed(uint16_t handle, uint32_t code = PORT_START_FAILED);
  // Bytes from the peer: with a data callback set they go to it; otherwise they are queued
  // as one received buffer and RX_DATA is reported.
  void peer_send(uint16_t handle, const std::vector<uint8_t> &bytes);
  // The peer (or the link) closed the connection: CONNECT_FAILED, then the management
  // callback with the code (PORT_CLOSED). A server port listens again with its callbacks and
  // mask; a client port is gone.
  void peer_close(uint16_t handle, uint32_t code = PORT_CLOSED);
  // The close the layer started with RFCOMM_RemoveConnection is done: the management
  // callback with PORT_CLOSED (the real port reports it once the DLC is down). A server
  // port listens again; a client port is gone.
  void finish_close(uint16_t handle);
  // The port may be written again: the room is unlimited, FLOW_CHANGE|FLOW_ON reported.
  void flow_on(uint16_t handle);
  // Everything written went out: TX_EMPTY.
  void tx_empty(uint16_t handle);
  // Any events, as the port reports them (masked).
  void report(uint16_t handle, uint32_t events);
  // The peer's modem signals, as PORT_GetModemStatus gives them.
  void peer_signals(uint16_t handle, uint8_t signals);

  // ---- A conversation: steps played in order by play()
  struct Step {
    enum Kind { kSend, kExpect, kClose, kConnect } kind;
    uint16_t handle;
    std::vector<uint8_t> bytes;  // kSend: what the peer sends; kExpect: what the layer must have written
  };
  static Step send(uint16_t h, std::vector<uint8_t> b) { return {Step::kSend, h, std::move(b)}; }
  static Step expect(uint16_t h, std::vector<uint8_t> b) { return {Step::kExpect, h, std::move(b)}; }
  static Step close(uint16_t h) { return {Step::kClose, h, {}}; }
  static Step connect(uint16_t h) { return {Step::kConnect, h, {}}; }
  void script(std::vector<Step> steps);
  // Plays steps until the script ends (true) or an expected write is not all there yet
  // (false; call again after stepping the layer). An expect consumes the bytes it matched;
  // a mismatch stops the script and is kept in script_error().
  bool play();
  const std::string &script_error() const { return script_error_; }

 private:
  struct Port {
    uint16_t uuid = 0;
    uint8_t scn = 0;
    bool server = false;
    uint16_t mtu = 0;
    BD_ADDR peer{};
    tPORT_MGMT_CALLBACK *mgmt = nullptr;
    tPORT_CALLBACK *ev = nullptr;
    tPORT_DATA_CALLBACK *data = nullptr;
    uint32_t mask = 0;
    bool connected = false;
    bool closing = false;
    bool rx_flow = true;
    int room = -1;
    uint8_t signals = 0;
    uint16_t errors = 0;
    tPORT_STATE state{};
    std::deque<std::vector<uint8_t>> rx;
    std::vector<uint8_t> written;
  };
  static FakePort *self();
  Port *port(uint16_t handle);
  const Port *port(uint16_t handle) const;
  void events(uint16_t handle, uint32_t e);
  void gone(uint16_t handle, uint32_t code);
  uint16_t queued(const Port &p) const;

  static int create(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr, UINT16 *p_handle,
                    tPORT_MGMT_CALLBACK *p_mgmt_cb);
  static int remove_connection(UINT16 handle);
  static int remove_server(UINT16 handle);
  static int set_event_callback(UINT16 handle, tPORT_CALLBACK *p_cb);
  static int set_data_callback(UINT16 handle, tPORT_DATA_CALLBACK *p_cb);
  static int set_event_mask(UINT16 handle, UINT32 mask);
  static int check_connection(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid);
  static int set_state(UINT16 handle, tPORT_STATE *p_settings);
  static int get_state(UINT16 handle, tPORT_STATE *p_settings);
  static int get_rx_queue_cnt(UINT16 handle, UINT16 *p_count);
  static int control(UINT16 handle, UINT8 signal);
  static int get_modem_status(UINT16 handle, UINT8 *p_signal);
  static int clear_error(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status);
  static int send_error(UINT16 handle, UINT8 errors);
  static int get_queue_status(UINT16 handle, tPORT_STATUS *p_status);
  static int purge(UINT16 handle, UINT8 flags);
  static int read(UINT16 handle, BT_HDR **pp_buf);
  static int read_data(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
  static int write(UINT16 handle, BT_HDR *p_buf);
  static int write_data(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
  static int flow_control(UINT16 handle, BOOLEAN enable);
  static const tPORT_API_OPS kOps;

  void erase(uint16_t handle);

  std::map<uint16_t, Port> ports_;
  std::map<uint16_t, std::vector<uint8_t>> removed_written_;
  std::vector<std::string> calls_;
  int refuse_create_ = 0;
  uint16_t read_limit_ = 0;
  bool events_in_write_ = false;
  std::deque<Step> steps_;
  std::string script_error_;
};

}  // namespace kit
