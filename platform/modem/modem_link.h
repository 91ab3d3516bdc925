// The datagram link to the cellular modem that dial-up networking feeds: the peer's AT
// commands and PPP frames go out as datagrams, the modem's answers come back the same way.
// The setting "service.zelk.bt.modem_link" picks the Phonet socket ("phonet", the default)
// or an AF_UNIX datagram stand-in connected to the platform path "/dev/socket/btmodem"
// (where a test's fake modem is bound).
#pragma once
#include <cstddef>
#include <cstdint>

#define MODEM_LINK_PROPERTY "service.zelk.bt.modem_link"
#define MODEM_UNIX_PATH "/dev/socket/btmodem"
// The daemon's own end: a path, so that a modem in another network namespace can answer.
#define MODEM_UNIX_SELF_PATH "/dev/socket/btmodem.dun"
constexpr int MODEM_PF_PHONET = 35;
constexpr uint8_t MODEM_PN_RESOURCE = 0x39;
constexpr int MODEM_RCVBUF = 262144;
#define MODEM_IFNAME "ravnet0"

struct tMODEM_OPS {
  int (*open)(void);                                   // a descriptor, or -1 (each failing step logged)
  long (*send)(int fd, const uint8_t *p, size_t len);  // bytes sent, or -1
  long (*recv)(int fd, uint8_t *p, size_t cap);        // bytes read (0 an empty datagram), or -1
  void (*close)(int fd);                               // 0 on success, -1 on failure
};
extern const tMODEM_OPS modem_link_ops;
const tMODEM_OPS &modem_ops(void);
// nullptr restores the link.
void modem_set_ops(const tMODEM_OPS *p_ops);

// The 16-byte Phonet address of the modem's resource: family 35, resource 0x39 at byte 4.
void modem_phonet_addr(uint8_t out[16]);
