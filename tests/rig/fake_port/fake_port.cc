/*
 * Keeps a set of in-memory ports behind the port API's operation table, so a layer runs against it
 * without a radio. The static operations are what the layer calls: they find the live object,
 * change a Port and, where something changes, add a line to the call log. The test's methods act
 * as the peer on the same ports and call back into the layer synchronously, before they return.
 * Since a callback may remove the port being worked on, code that goes on after one uses values
 * copied earlier or looks the handle up again.
 */
#include "fake_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gki.h"

namespace kit {

namespace {
// The table holds plain functions with no object argument, so they reach the fake through this
// pointer. It is set between the constructor and the destructor, and the operations need it set.
FakePort *g_fake = nullptr;
constexpr uint16_t kMaxPorts = 30;  // the real port API's number of port blocks
constexpr UINT16 kReadOffset = 16;  // room before the data of a buffer PORT_Read hands out

// Each argument goes through as unsigned, so a format may use %u or %X but not %s. Arguments the
// format doesn't name are ignored: fmt("flow handle=%u ", 1) gives "flow handle=1 ". A line longer
// than 127 characters is cut.
std::string fmt(const char *f, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0,
                unsigned g = 0) {
  char s[128];
  std::snprintf(s, sizeof(s), f, a, b, c, d, e, g);
  return s;
}
}  // namespace

// Filled in by position, so the entries must keep the order of the fields of tPORT_API_OPS.
// Swapping two with the same signature, such as remove_connection and remove_server, would still
// compile.
const tPORT_API_OPS FakePort::kOps = {create,           remove_connection, remove_server,  set_event_callback,
                                      set_data_callback, set_event_mask,   check_connection, set_state,
                                      get_state,        get_rx_queue_cnt,  control,        get_modem_status,
                                      clear_error,      send_error,        get_queue_status, purge,
                                      read,             read_data,         write,          write_data,
                                      flow_control};

FakePort::FakePort() {
  // Set before the table is installed, so that an operation called through the table finds an
  // object; the destructor undoes the two in reverse.
  g_fake = this;
  PORT_SetApiOps(&kOps);
}

FakePort::~FakePort() {
  PORT_SetApiOps(nullptr);
  g_fake = nullptr;
}

FakePort *FakePort::self() { return g_fake; }

// The pointer goes into a std::map, so adding or removing other ports leaves it valid; erasing
// this handle does not.
FakePort::Port *FakePort::port(uint16_t handle) {
  auto it = ports_.find(handle);
  return it != ports_.end() ? &it->second : nullptr;
}

const FakePort::Port *FakePort::port(uint16_t handle) const {
  auto it = ports_.find(handle);
  return it != ports_.end() ? &it->second : nullptr;
}

uint16_t FakePort::queued(const Port &p) const {
  size_t n = 0;
  for (const auto &b : p.rx) n += b.size();
  // Clamped because the API counts in 16 bits: two buffers of 40000 bytes give 65535, where a bare
  // cast would wrap to 14464.
  return static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
}

std::vector<std::string> FakePort::take_calls() {
  std::vector<std::string> out;
  out.swap(calls_);
  return out;
}

std::vector<uint8_t> FakePort::take_written(uint16_t handle) {
  std::vector<uint8_t> out;
  // Bytes of a removed port come first, because create may have given its handle to a newer port
  // whose bytes were written later.
  if (auto it = removed_written_.find(handle); it != removed_written_.end()) {
    out.swap(it->second);
    removed_written_.erase(it);
  }
  if (Port *p = port(handle)) {
    out.insert(out.end(), p->written.begin(), p->written.end());
    p->written.clear();
  }
  return out;
}

void FakePort::erase(uint16_t handle) {
  Port *p = port(handle);
  if (p == nullptr) return;
  // Appended, not assigned: the same handle can be given out and removed several times before the
  // test takes the bytes.
  std::vector<uint8_t> &keep = removed_written_[handle];
  keep.insert(keep.end(), p->written.begin(), p->written.end());
  ports_.erase(handle);
}

bool FakePort::exists(uint16_t handle) const { return port(handle) != nullptr; }
bool FakePort::connected(uint16_t handle) const {
  const Port *p = port(handle);
  return p != nullptr && p->connected;
}
bool FakePort::is_server(uint16_t handle) const {
  const Port *p = port(handle);
  return p != nullptr && p->server;
}
uint8_t FakePort::scn(uint16_t handle) const {
  const Port *p = port(handle);
  return p != nullptr ? p->scn : 0;
}
uint16_t FakePort::mtu(uint16_t handle) const {
  const Port *p = port(handle);
  return p != nullptr ? p->mtu : 0;
}
uint32_t FakePort::mask(uint16_t handle) const {
  const Port *p = port(handle);
  return p != nullptr ? p->mask : 0;
}
bool FakePort::rx_flow_enabled(uint16_t handle) const {
  const Port *p = port(handle);
  // An unknown handle counts as enabled, the same as a new port.
  return p == nullptr || p->rx_flow;
}
uint16_t FakePort::server_on(uint8_t scn) const {
  // The map is ordered, so if two servers share a channel the lowest handle is returned. 0 can
  // mean none because create starts at 1.
  for (const auto &[h, p] : ports_)
    if (p.server && p.scn == scn) return h;
  return 0;
}

void FakePort::write_room(uint16_t handle, int bytes) {
  if (Port *p = port(handle)) p->room = bytes;
}

// ---- The peer's side

void FakePort::events(uint16_t handle, uint32_t e) {
  Port *p = port(handle);
  if (p == nullptr) return;
  // Bits outside the layer's mask are dropped, and with none left there is no call. With a mask of
  // 0x08000, a report of 0x08080 arrives as 0x08000.
  e &= p->mask;
  if (e != 0 && p->ev != nullptr) p->ev(e, handle);
}

void FakePort::report(uint16_t handle, uint32_t e) { events(handle, e); }

void FakePort::peer_connect(uint16_t handle, const BD_ADDR peer) {
  Port *p = port(handle);
  if (p == nullptr) return;
  p->connected = true;
  std::memcpy(p->peer, peer, BD_ADDR_LEN);
  // Copied first, because the event callback may remove the port and leave p dangling.
  tPORT_MGMT_CALLBACK *mgmt = p->mgmt;
  events(handle, PORT_EV_CONNECTED);
  if (mgmt != nullptr) mgmt(PORT_SUCCESS, handle);
}

// The real port reports the failure, then calls the management callback, then releases the
// block; a server's listens again with its callbacks and mask, also after the layer's own
// RFCOMM_RemoveConnection (only RFCOMM_RemoveServer ends it).
void FakePort::gone(uint16_t handle, uint32_t code) {
  Port *p = port(handle);
  if (p == nullptr) return;
  tPORT_MGMT_CALLBACK *mgmt = p->mgmt;
  events(handle, PORT_EV_CONNECT_FAILED);
  if (mgmt != nullptr) mgmt(code, handle);
  // Looked up again for the same reason that mgmt was copied above: p may no longer point at a
  // live port.
  p = port(handle);  // the callback may have removed it
  if (p == nullptr) return;
  // Clears what belonged to the ended connection. The written bytes stay, so the test can still
  // take them after the close.
  if (p->server) {
    p->connected = false;
    p->closing = false;
    p->rx.clear();
    p->room = -1;
    p->rx_flow = true;
    std::memset(p->peer, 0, sizeof(p->peer));
    return;
  }
  erase(handle);
}

void FakePort::connect_failed(uint16_t handle, uint32_t code) {
  // Unlike peer_close this doesn't ask for a connection, since a client whose connect failed never
  // had one.
  Port *p = port(handle);
  if (p == nullptr) return;
  p->closing = true;
  gone(handle, code);
}

void FakePort::peer_close(uint16_t handle, uint32_t code) {
  Port *p = port(handle);
  // Once the layer has called remove_connection the port is no longer connected, so a peer close
  // does nothing and finish_close has to end it.
  if (p == nullptr || !p->connected) return;
  gone(handle, code);
}

void FakePort::finish_close(uint16_t handle) {
  Port *p = port(handle);
  // Needs an earlier remove_connection on a connected port. A layer with a full mask then sees
  // CONNECT_FAILED twice: with LINE_ERROR when it asked for the close, and alone here.
  if (p == nullptr || !p->closing) return;
  gone(handle, PORT_CLOSED);
}

void FakePort::peer_send(uint16_t handle, const std::vector<uint8_t> &bytes) {
  Port *p = port(handle);
  // Empty sends are dropped and the reads pop a buffer once it is used up, so a queued buffer
  // holds at least one byte.
  if (p == nullptr || bytes.empty()) return;
  if (p->data != nullptr) {
    // The callback gets a writable copy that lives until it returns, so the layer must copy
    // whatever it keeps. The length is passed in 16 bits, so a send must stay within 65535 bytes.
    std::vector<uint8_t> copy = bytes;
    p->data(handle, copy.data(), static_cast<UINT16>(copy.size()));
    return;
  }
  p->rx.push_back(bytes);
  events(handle, PORT_EV_RX_DATA);
}

void FakePort::flow_on(uint16_t handle) {
  Port *p = port(handle);
  if (p == nullptr) return;
  // Lifted before the event, so the layer can write the rest from inside its callback.
  p->room = -1;
  events(handle, PORT_EV_FLOW_CHANGE | PORT_EV_FLOW_ON);
}

void FakePort::tx_empty(uint16_t handle) { events(handle, PORT_EV_TX_EMPTY); }

void FakePort::peer_signals(uint16_t handle, uint8_t signals) {
  if (Port *p = port(handle)) p->signals = signals;
}

// ---- The script

void FakePort::script(std::vector<Step> steps) {
  steps_.assign(steps.begin(), steps.end());
  // A mismatch blocks play() until this clears it.
  script_error_.clear();
}

bool FakePort::play() {
  static const BD_ADDR kScriptPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x55, 0x01};
  while (!steps_.empty() && script_error_.empty()) {
    // Copied, and for the steps that call into the layer also popped before they run: a callback
    // that loads a new script would otherwise lose its first step to the pop.
    Step s = steps_.front();
    switch (s.kind) {
      case Step::kSend:
        steps_.pop_front();
        peer_send(s.handle, s.bytes);
        break;
      case Step::kConnect:
        steps_.pop_front();
        peer_connect(s.handle, kScriptPeer);
        break;
      case Step::kClose:
        steps_.pop_front();
        peer_close(s.handle);
        break;
      case Step::kExpect: {
        Port *p = port(s.handle);
        // A port that doesn't exist counts as having written nothing.
        std::vector<uint8_t> have = p != nullptr ? p->written : std::vector<uint8_t>{};
        // Compares as many bytes as both sides have, so a wrong byte is found before the rest
        // arrives. Expecting "ab!", a written "ab" waits for more, while "ac" fails at once.
        const size_t n = std::min(have.size(), s.bytes.size());
        if (!std::equal(have.begin(), have.begin() + static_cast<long>(n), s.bytes.begin())) {
          script_error_ = fmt("handle %u: written bytes differ from the expected %u bytes", s.handle,
                              static_cast<unsigned>(s.bytes.size()));
          return false;
        }
        if (have.size() < s.bytes.size()) return false;
        // Bytes beyond the expected ones stay for the next expect: "ab!c" against "ab!" leaves
        // "c".
        p->written.erase(p->written.begin(), p->written.begin() + static_cast<long>(s.bytes.size()));
        steps_.pop_front();
        break;
      }
    }
  }
  return steps_.empty() && script_error_.empty();
}

// ---- The operations the layer calls

int FakePort::create(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr, UINT16 *p_handle,
                     tPORT_MGMT_CALLBACK *p_mgmt_cb) {
  FakePort *f = self();
  *p_handle = 0;
  if (f->refuse_create_ != 0) {
    const int rc = f->refuse_create_;
    // Cleared before returning, so one refusal affects one create.
    f->refuse_create_ = 0;
    f->calls_.push_back(fmt("create uuid=0x%04X scn=%u server=%u mtu=%u -> %u", uuid, scn, is_server ? 1 : 0, mtu,
                            static_cast<unsigned>(rc)));
    return rc;
  }
  // Takes the lowest free handle: with 1 and 3 in use the new port gets 2. With all 30 in use the
  // caller gets PORT_NO_RESOURCES and handle 0.
  uint16_t h = 1;
  while (h <= kMaxPorts && f->ports_.count(h) != 0) ++h;
  if (h > kMaxPorts) return PORT_NO_RESOURCES;
  Port &p = f->ports_[h];
  p.uuid = uuid;
  p.scn = scn;
  p.server = is_server;
  p.mtu = mtu;
  p.mgmt = p_mgmt_cb;
  // A server has no peer until peer_connect fills it in, so the address passed for one is not
  // read.
  if (!is_server) std::memcpy(p.peer, bd_addr, BD_ADDR_LEN);
  *p_handle = h;
  f->calls_.push_back(fmt("create uuid=0x%04X scn=%u server=%u mtu=%u handle=%u", uuid, scn, is_server ? 1 : 0, mtu, h));
  return PORT_SUCCESS;
}

int FakePort::remove_connection(UINT16 handle) {
  FakePort *f = self();
  // Recorded before the lookup, so a call with a bad handle shows up in the log too.
  f->calls_.push_back(fmt("remove_connection handle=%u", handle));
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  // With no connection to take down, the port goes at once and neither callback runs.
  if (!p->connected) {
    f->erase(handle);
    return PORT_SUCCESS;
  }
  // The real port reports the loss at once and the close itself later (finish_close).
  p->closing = true;
  // Cleared before the event, so a read or write from inside the callback already gets
  // PORT_NOT_OPEN, while the port itself exists until finish_close.
  p->connected = false;
  f->events(handle, PORT_EV_CONNECT_FAILED | PORT_EV_LINE_ERROR);
  return PORT_SUCCESS;
}

int FakePort::remove_server(UINT16 handle) {
  FakePort *f = self();
  f->calls_.push_back(fmt("remove_server handle=%u", handle));
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  // A removed server's management callback is not called again.
  p->mgmt = nullptr;
  if (p->connected) f->events(handle, PORT_EV_CONNECT_FAILED | PORT_EV_LINE_ERROR);
  // Comes after the event so the callback still finds the port; if the callback removed it
  // already, this does nothing.
  f->erase(handle);
  return PORT_SUCCESS;
}

int FakePort::set_event_callback(UINT16 handle, tPORT_CALLBACK *p_cb) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  p->ev = p_cb;
  f->calls_.push_back(fmt("event_callback handle=%u", handle));
  return PORT_SUCCESS;
}

int FakePort::set_data_callback(UINT16 handle, tPORT_DATA_CALLBACK *p_cb) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  p->data = p_cb;
  f->calls_.push_back(fmt("data_callback handle=%u", handle));
  return PORT_SUCCESS;
}

int FakePort::set_event_mask(UINT16 handle, UINT32 mask) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  p->mask = mask;
  f->calls_.push_back(fmt("event_mask handle=%u mask=0x%08X", handle, mask));
  return PORT_SUCCESS;
}

int FakePort::check_connection(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid) {
  Port *p = self()->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  // A client's peer address is known from create on, but is handed out only while connected.
  if (!p->connected) return PORT_NOT_OPEN;
  std::memcpy(bd_addr, p->peer, BD_ADDR_LEN);
  if (p_lcid != nullptr) *p_lcid = 0x0040;
  return PORT_SUCCESS;
}

int FakePort::set_state(UINT16 handle, tPORT_STATE *p_settings) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  p->state = *p_settings;
  f->calls_.push_back(fmt("set_state handle=%u baud=%u", handle, p_settings->baud_rate));
  return PORT_SUCCESS;
}

int FakePort::get_state(UINT16 handle, tPORT_STATE *p_settings) {
  Port *p = self()->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  *p_settings = p->state;
  return PORT_SUCCESS;
}

int FakePort::get_rx_queue_cnt(UINT16 handle, UINT16 *p_count) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  *p_count = f->queued(*p);
  return PORT_SUCCESS;
}

int FakePort::control(UINT16 handle, UINT8 signal) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  // The signal goes into the log alone; get_modem_status answers with the peer's signals, set by
  // peer_signals.
  f->calls_.push_back(fmt("control handle=%u signal=%u", handle, signal));
  return p->connected ? PORT_SUCCESS : PORT_NOT_OPEN;
}

int FakePort::get_modem_status(UINT16 handle, UINT8 *p_signal) {
  Port *p = self()->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  *p_signal = p->signals;
  return PORT_SUCCESS;
}

int FakePort::clear_error(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  *p_errors = p->errors;
  // Reading the errors resets them, so a second call gives 0.
  p->errors = 0;
  if (p_status != nullptr) get_queue_status(handle, p_status);
  return PORT_SUCCESS;
}

int FakePort::send_error(UINT16 handle, UINT8 errors) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  f->calls_.push_back(fmt("send_error handle=%u errors=0x%02X", handle, errors));
  return p->connected ? PORT_SUCCESS : PORT_NOT_OPEN;
}

int FakePort::get_queue_status(UINT16 handle, tPORT_STATUS *p_status) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  *p_status = tPORT_STATUS{};
  p_status->in_queue_size = f->queued(*p);
  p_status->mtu_size = p->mtu;
  return PORT_SUCCESS;
}

int FakePort::purge(UINT16 handle, UINT8 flags) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  // The written bytes are the test's record and survive a purge, whatever the flags.
  if (flags & PORT_PURGE_RXCLEAR) p->rx.clear();
  f->calls_.push_back(fmt("purge handle=%u flags=0x%02X", handle, flags));
  return PORT_SUCCESS;
}

int FakePort::read(UINT16 handle, BT_HDR **pp_buf) {
  FakePort *f = self();
  *pp_buf = nullptr;
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  if (!p->connected) return PORT_NOT_OPEN;
  // An empty queue is a success with a null buffer, so the caller has to check the pointer as well
  // as the result.
  if (p->rx.empty()) return PORT_SUCCESS;
  std::vector<uint8_t> &front = p->rx.front();
  size_t n = front.size();
  // One call takes from one queued buffer. With a limit of 3, a 5-byte buffer comes out as 3 bytes
  // and then 2.
  if (f->read_limit_ != 0 && n > f->read_limit_) n = f->read_limit_;
  // The caller owns this buffer and must free it or hand it to write.
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + kReadOffset + n)));
  // Nothing has been taken from the queue yet, so the bytes remain for a later read.
  if (b == nullptr) return PORT_SUCCESS;
  b->event = 0;
  b->layer_specific = handle;
  b->offset = kReadOffset;
  b->len = static_cast<UINT16>(n);
  std::memcpy(b->data + kReadOffset, front.data(), n);
  front.erase(front.begin(), front.begin() + static_cast<long>(n));
  if (front.empty()) p->rx.pop_front();
  *pp_buf = b;
  return PORT_SUCCESS;
}

int FakePort::read_data(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  FakePort *f = self();
  *p_len = 0;
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  if (!p->connected) return PORT_NOT_OPEN;
  UINT16 want = max_len;
  if (f->read_limit_ != 0 && want > f->read_limit_) want = f->read_limit_;
  // Unlike read, this joins queued buffers: {1,2,3} and {4,5} read with room for 10 give all 5
  // bytes in one call, unless split_reads caps it.
  while (want > 0 && !p->rx.empty()) {
    std::vector<uint8_t> &front = p->rx.front();
    const size_t n = std::min<size_t>(want, front.size());
    std::memcpy(p_data + *p_len, front.data(), n);
    *p_len = static_cast<UINT16>(*p_len + n);
    want = static_cast<UINT16>(want - n);
    front.erase(front.begin(), front.begin() + static_cast<long>(n));
    if (front.empty()) p->rx.pop_front();
  }
  return PORT_SUCCESS;
}

int FakePort::write(UINT16 handle, BT_HDR *p_buf) {
  FakePort *f = self();
  Port *p = f->port(handle);
  // The buffer belongs to this function whatever the result, so it is freed on failure too and the
  // caller must not touch it again.
  if (p == nullptr || !p->connected) {
    GKI_freebuf(p_buf);
    return p == nullptr ? PORT_BAD_HANDLE : PORT_NOT_OPEN;
  }
  const uint8_t *d = p_buf->data + p_buf->offset;
  p->written.insert(p->written.end(), d, d + p_buf->len);
  // Recorded before the free, because the length is read from the buffer.
  f->calls_.push_back(fmt("write handle=%u len=%u", handle, p_buf->len));
  GKI_freebuf(p_buf);
  if (f->events_in_write_) f->events(handle, PORT_EV_TX_DATA | PORT_EV_TX_EMPTY);
  return PORT_SUCCESS;
}

int FakePort::write_data(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  FakePort *f = self();
  *p_len = 0;
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  if (!p->connected) return PORT_NOT_OPEN;
  if (max_len == 0) return PORT_FAILED;
  UINT16 n = max_len;
  // With room for 4, a write of 6 takes 4 and leaves 0; the next one succeeds with 0 bytes taken,
  // until flow_on lifts the limit.
  if (p->room >= 0 && n > p->room) n = static_cast<UINT16>(p->room);
  if (p->room >= 0) p->room -= n;
  p->written.insert(p->written.end(), reinterpret_cast<uint8_t *>(p_data), reinterpret_cast<uint8_t *>(p_data) + n);
  *p_len = n;
  f->calls_.push_back(fmt("write_data handle=%u len=%u written=%u", handle, max_len, n));
  // A partial write reports nothing here; the layer learns from flow_on that it can send the rest.
  if (f->events_in_write_ && n == max_len) f->events(handle, PORT_EV_TX_DATA | PORT_EV_TX_EMPTY);
  return PORT_SUCCESS;
}

int FakePort::flow_control(UINT16 handle, BOOLEAN enable) {
  FakePort *f = self();
  Port *p = f->port(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  // Noted for the test to check; peer_send still delivers while flow is off.
  p->rx_flow = enable;
  f->calls_.push_back(fmt("flow handle=%u ", handle) + (enable ? "on" : "off"));
  return PORT_SUCCESS;
}

}  // namespace kit
