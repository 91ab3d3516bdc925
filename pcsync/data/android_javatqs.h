// Client of the Java-side data service on 127.0.0.1:1108: one TCP connection, a request
// of one text line "%03d<arguments>\r\n\n" (code 34 adds raw bytes), and a reply of lines,
// blocks or counted bytes collected in a JavaResult.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int JAVACALL_RESULT_MAX = 500;

struct JavaResult {
  int32_t count;
  int32_t lengths[JAVACALL_RESULT_MAX];
  char *lines[JAVACALL_RESULT_MAX];  // heap, NUL-terminated; entry 0 is the status line
};

enum JavaReplyForm : uint8_t {
  JAVA_REPLY_LINES = 0,   // lines up to a "." line
  JAVA_REPLY_BLOCK = 1,   // status line, one block ended by "\n.\n"
  JAVA_REPLY_CRLF = 2,    // status line, four blocks each ended by "\r\r\n"
  JAVA_REPLY_COUNTED = 3, // a line holding n, then n raw bytes
};

struct JavaCommandInfo {
  int16_t code;
  JavaReplyForm form;
  bool read_only;  // repeated once on a fresh connection when 500 entries bring no "."
  bool secret;     // security items: reply lines are never logged
};

// The reply form and marks of a command code (codes not in the table: lines, not
// repeated, not secret).
JavaCommandInfo android_javatqs_command_info(int code);

// Caps on what the service may make us hold (see docs/pcsync.md).
inline constexpr size_t kJavaMaxLine = 1u << 20;
inline constexpr size_t kJavaMaxBlock = 8u << 20;
inline constexpr int64_t kJavaMaxCounted = 16 << 20;

int android_javatqs_connect();
// 0 reply read; -1 request or result absent (or a request with an inner "\r\n\n");
// -2 no connection; -3 sending the request failed; -4 sending the extra data failed.
int android_javatqs_cmd(int code, const char *request, const void *data, size_t data_length,
                        JavaResult *result);
void android_javatqs_free_result(JavaResult *result);
// The exchange the data adapters make; the default is android_javatqs_cmd. A test answers
// it in-process by installing its own (nullptr restores the default).
using JavaExchange = int (*)(int code, const char *request, const void *data, size_t data_length,
                             JavaResult *result);
void android_javatqs_set_exchange(JavaExchange exchange);
JavaExchange android_javatqs_exchange();
char *android_javatqs_read_line(int fd);
char *android_javatqs_read_block(int fd);
char *android_javatqs_read_crlf_block(int fd);
char *android_javatqs_read_data(int fd, int n);

// Builds "%03d<arguments>\r\n\n" (malloc); nullptr when arguments hold "\r\n\n".
char *android_javatqs_build_request(int code, const char *arguments);

// The connection descriptor, shared with the data service's session start and end.
int android_javatqs_get_fd();
void android_javatqs_set_fd(int fd);
// Closes the connection (logs "socket(%d) close" or "close error").
void android_javatqs_close();

// Settings for tests: the service port (1108) and the receive time-out (15000 ms).
void android_javatqs_set_port(uint16_t port);
void android_javatqs_set_timeout_ms(int ms);
