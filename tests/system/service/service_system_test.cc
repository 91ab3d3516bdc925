// End-to-end runs of the built `service` against a running sm-standin, one table row per
// command line. Each row gets its own platform tree and its own daemon.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform_tree.h"

namespace {

// Runs the two built programs as child processes and compares what they print, return and log with
// exact expectations. rows() builds the table and each row becomes one ServiceCli test: a Daemon
// is started, the client runs to its end, and the daemon is stopped before its log is examined.
// Replies are compared as bytes, with parse_parcel_text turning the printed dump back into an Enc
// and the expected Enc being encoded here by hand. Two further tests exercise the daemon itself,
// with raw socket messages and with bad start-up arguments.
const char kUsage[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// The second field is the listed name, the third the descriptor, and the -1 is the status that
// CallFailingService expects. The List row numbers the services in this order, so adding or moving
// an entry changes its text. The split literal keeps the 'c' of "cho" out of the hex escape before
// it.
const std::vector<std::string> kServices = {
    "echo:echo:vex.test.IEcho",
    "nodesc:nodesc",
    "fail:fail:vex.test.IFail:-1",
    "echo:accent:vex.test.I\xC3\x89""cho",  // U+00C9 is left out when listed
};

// The pointers borrow the strings' own buffers, so args must stay alive and unchanged until execv.
// The closing null is the end mark execv needs.
std::vector<char *> c_argv(std::vector<std::string> &args) {
  std::vector<char *> v;
  for (std::string &a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// sm-standin as a child process, stopped by its pid.
class Daemon {
 public:
  // Covers tests that leave early through an ASSERT. After an explicit stop() no pid is left, so
  // no second signal is sent.
  ~Daemon() { stop(); }

  // The child's stdout is the pipe and its stderr the log file. On a false return after the fork,
  // pid_ stays set, so stop() still reaps the child and hands back what it logged.
  bool start(const std::string &root, std::vector<std::string> services) {
    log_path_ = root + "/sm-standin.log";
    int p[2];
    if (::pipe(p) != 0) return false;
    std::vector<std::string> args = {"sm-standin"};
    args.insert(args.end(), services.begin(), services.end());
    std::string prog = build_path("tools/sm-standin/sm-standin");
    pid_ = ::fork();
    if (pid_ == 0) {
      int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(p[1], STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
      ::close(p[0]);
      std::vector<char *> argv = c_argv(args);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(p[1]);
    // The daemon says "ready" once it accepts requests; EOF means it died.
    std::string line;
    // Only one line is read. The parent's copy of the write end had to be closed first, or a child
    // that died silently would never give EOF and this loop would hang.
    char c;
    while (::read(p[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(p[0]);
    return pid_ > 0 && line == "sm-standin: ready";
  }

  // Stops the daemon (SIGTERM, by pid) and returns its log.
  std::string stop() {
    // The guard matters: kill() with pid -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting for the exit before reading the log means that everything the daemon wrote is in
      // it.
      int st;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    // The path is empty when start() was never called, as in the rows that run without a daemon.
    return log_path_.empty() ? "" : read_file_abs(log_path_);
  }

 private:
  pid_t pid_ = -1;
  std::string log_path_;
};

struct Outcome {
  std::string out, err;
  int code = -1;
};

// Output goes to files, so a client that prints a lot cannot block on a full pipe while the parent
// waits for it. A failed execv shows as code 127, death by a signal as -1.
Outcome run_service(const std::string &root, std::vector<std::string> args) {
  args.insert(args.begin(), "service");  // argv[0] as a person types it
  std::string prog = build_path("tools/service/service");
  std::string out_path = root + "/service.out", err_path = root + "/service.err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    std::vector<char *> argv = c_argv(args);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome r;
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file_abs(out_path);
  r.err = read_file_abs(err_path);
  return r;
}

// Our own encoding of a parcel, written apart from the library on purpose.
struct Enc {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> objects;

  // Low byte first whatever the host's order: -7 becomes F9 FF FF FF.
  Enc &i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // Writes the count of UTF-16 units, the units low byte first, a two-byte terminator that the
  // count leaves out, then zeros up to a multiple of four. "hi" takes 4 + 4 + 2 = 10 bytes, padded
  // to 12; an empty string takes 8.
  Enc &s16(const std::u16string &s) {
    i32(static_cast<int32_t>(s.size()));
    for (char16_t u : s) {
      bytes.push_back(static_cast<uint8_t>(u));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    while (bytes.size() % 4) bytes.push_back(0);
    return *this;
  }
  // For kEcho's 14 units this gives 4 + 4 + 28 + 2 = 38 bytes, padded to 40, so the first call
  // argument starts at offset 40.
  Enc &token(const std::u16string &d) { return i32(0).s16(d); }
  // The offset is taken before the bytes are added, since it must point at the object's start: 40
  // in CallNull.
  Enc &null_binder() {
    objects.push_back(static_cast<uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), 16, 0);
    return *this;
  }
  // An absent string is a lone -1, distinct from an empty one, which has length 0 and a
  // terminator.
  Enc &str_or_null(const std::optional<std::u16string> &s) { return s ? s16(*s) : i32(-1); }
  // The order is fixed, with the flags between type and component, however the command line orders
  // its pairs.
  Enc &intent(std::optional<std::u16string> action, std::optional<std::u16string> data,
              std::optional<std::u16string> type, int32_t flags,
              std::optional<std::u16string> component) {
    str_or_null(action).str_or_null(data).str_or_null(type).i32(flags);
    return str_or_null(component).i32(0).i32(-1);
  }
};

// Capital digits are refused, so a dump printed in upper case fails the test.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Needs exactly eight digits from position at. On a bad digit *v holds the part read so far, so
// callers use it only after true.
bool hex_u32(const std::string &s, size_t at, uint32_t *v) {
  if (at + 8 > s.size()) return false;
  *v = 0;
  for (size_t i = at; i < at + 8; ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return false;
    *v = *v << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

// Reads the text form back: "Parcel(empty)" or "Parcel(\n" lines "  0xOOOOOOOO:" + four
// " wwwwwwww" words (blank-padded on the last line) + " 'text'\n", an optional
// "  objects: 0x..." line, and ")". Fails on anything else.
bool parse_parcel_text(const std::string &text, Enc *out, std::string *why) {
  *out = Enc();
  if (text == "Parcel(empty)") return true;
  const std::string head = "Parcel(\n";
  // The comma expression stores the reason and then yields false; the other failures below return
  // the same way.
  if (text.compare(0, head.size(), head) != 0) return *why = "no head", false;
  size_t pos = head.size();
  while (text.compare(pos, 4, "  0x") == 0) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) return *why = "no newline", false;
    std::string line = text.substr(pos, eol - pos);
    uint32_t off;
    // Each line's offset must equal the bytes decoded so far, so no line can be missing or
    // repeated. The prefix "  0xOOOOOOOO:" is 13 characters, the words 4 * 9 = 36, and an empty
    // text column would still be 3.
    if (!hex_u32(line, 4, &off) || off != out->bytes.size() || line.size() < 13 + 36 + 3 ||
        line[12] != ':')
      return *why = "bad offset: " + line, false;
    // Counts the bytes decoded from this line. After w full words it must be 4 * w, which is how a
    // word following a blank one is caught.
    size_t n = 0;
    for (size_t w = 0; w < 4; ++w) {
      size_t at = 13 + 9 * w;
      if (line[at] != ' ') return *why = "bad word gap: " + line, false;
      uint32_t v;
      if (hex_u32(line, at + 1, &v)) {
        if (n != 4 * w) return *why = "word after blank: " + line, false;
        out->i32(static_cast<int32_t>(v));
        n += 4;
      } else if (line.compare(at + 1, 8, "        ") != 0) {
        return *why = "bad word: " + line, false;
      }
    }
    std::string col = line.substr(49);
    // The column starts at 13 + 36 = 49 and holds a space, two quotes and one character per byte:
    // a line of three words has n = 12 and a column of 15.
    if (n == 0 || col.size() != n + 3 || col[0] != ' ' || col[1] != '\'' || col.back() != '\'')
      return *why = "bad text column: " + line, false;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = out->bytes[off + i];
      // Only printable ASCII stands for itself; any other byte must show as a dot.
      char want = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      if (col[2 + i] != want) return *why = "text column differs: " + line, false;
    }
    pos = eol + 1;
  }
  const std::string objs = "  objects:";
  if (text.compare(pos, objs.size(), objs) == 0) {
    pos += objs.size();
    while (text.compare(pos, 3, " 0x") == 0) {
      uint32_t v;
      if (!hex_u32(text, pos + 3, &v)) return *why = "bad object offset", false;
      out->objects.push_back(v);
      // A space, "0x" and eight digits make 11 characters.
      pos += 11;
    }
    if (text.compare(pos, 1, "\n") != 0) return *why = "bad objects line", false;
    ++pos;
  }
  if (text.substr(pos) != ")") return *why = "bad tail: " + text.substr(pos), false;
  return true;
}

// The helpers below fill this by position, so a new or moved field means changing their
// initializer lists too.
struct Row {
  std::string name;
  std::vector<std::string> args;
  std::string out;  // exact stdout, when no reply is given
  std::string err;
  int code;
  std::optional<Enc> reply;  // stdout is "Result: " + this parcel's text form + "\n"
  bool daemon = true;
  // A negative value means the log is not searched for a code.
  int sent_code = -1;        // the daemon logs a transaction with this code
  bool nothing_sent = false;  // the daemon logs no transaction but interface ones
  bool no_request = false;    // the daemon logs no request at all
};

// Transactions the daemon logged, other than interface transactions.
std::vector<std::string> user_transactions(const std::string &log) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t eol = log.find('\n', pos);
    // A last line without a newline is still examined; substr then runs to the end of the log.
    std::string line = log.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (line.find(" transact ") != std::string::npos &&
        line.find("(interface)") == std::string::npos)
      out.push_back(line);
    pos = eol == std::string::npos ? log.size() : eol + 1;
  }
  return out;
}

// Must match the descriptor of the first entry in kServices, because every expected reply begins
// with it as the token.
const std::u16string kEcho = u"vex.test.IEcho";

Row plain(std::string name, std::vector<std::string> args, std::string out, std::string err,
          int code, bool daemon = true) {
  return {name, args, out, err, code, std::nullopt, daemon, -1, false};
}

// The echo service answers with the parcel it was sent, so the expected reply is the request
// itself: the token followed by the encoded arguments.
Row call_ok(std::string name, std::vector<std::string> args, Enc reply) {
  std::vector<std::string> argv = {"call", "echo", "7"};
  argv.insert(argv.end(), args.begin(), args.end());
  return {name, argv, "", "", 0, reply, true, 7, false};
}

// An argument error: its line, the usage text, 10, and nothing sent.
Row call_bad(std::string name, std::vector<std::string> args, std::string err) {
  std::vector<std::string> argv = {"call", "echo", "4242"};
  argv.insert(argv.end(), args.begin(), args.end());
  return {name, argv, kUsage, err + "\n", 10, std::nullopt, true, -1, true};
}

const std::string kNameTooLong = "service: service name longer than 1024 UTF-16 units\n";

// n characters of four UTF-8 bytes each (two UTF-16 units each).
std::string u8nest(int n) {
  std::string s;
  // 513 characters make 2052 bytes but 1026 units, just over the limit of 1024; 512 would fit
  // exactly.
  for (int i = 0; i < n; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

std::vector<Row> rows() {
  const std::string no_sm = "service: Unable to get default service manager!\n";
  Row failing = plain("CallFailingService", {"call", "fail", "1"}, "Result: Parcel(empty)\n",
                      "service: transaction failed (status -1)\n", 30);
  // Ties the failure to the service's own answer: the transaction must appear in the daemon's log.
  failing.sent_code = 1;
  // Too large for one transport message: refused before sending, reported as a failure.
  Row too_large = plain("CallTooLargeForTransport",
                        {"call", "echo", "7", "s16", std::string(70000, 'x')},
                        "Result: Parcel(empty)\n", "service: transaction failed (status -22)\n", 30);
  // 70000 characters need 140000 bytes as UTF-16. The empty log shows that the refusal came before
  // sending.
  too_large.nothing_sent = true;
  std::vector<Row> r = {
      plain("NoArguments", {}, kUsage, "", 0),
      plain("DashH", {"-h"}, kUsage, "", 0),
      plain("DashQuestion", {"-?"}, kUsage, "", 0),
      // The option parser names an unknown option itself; it only asks for the usage.
      plain("UnknownOption", {"-x"}, kUsage, "service: invalid option -- 'x'\n", 0),
      plain("OptionSuppressesCommand", {"-h", "list"}, kUsage, "", 0),
      plain("List", {"list"},
            "Found 4 services:\n0\techo: [vex.test.IEcho]\n1\tnodesc: []\n"
            "2\tfail: [vex.test.IFail]\n3\taccent: [vex.test.Icho]\n",
            "", 0),
      plain("CheckFound", {"check", "echo"}, "Service echo: found\n", "", 0),
      plain("CheckMissing", {"check", "nope"}, "Service nope: not found\n", "", 0),
      plain("CheckAlone", {"check"}, kUsage, "service: No service specified for check\n", 10),
      plain("CallAlone", {"call"}, kUsage, "service: No service specified for call\n", 10),
      plain("CallNoCode", {"call", "echo"}, kUsage, "service: No code specified for call\n", 10),
      plain("CallMissingService", {"call", "nope", "1"}, "",
            "service: Service nope does not exist\n", 10),
      plain("CallServiceWithoutDescriptor", {"call", "nodesc", "1"}, "",
            "service: Service nodesc does not exist\n", 10),
      failing,
      too_large,
      plain("UnknownCommand", {"frob"}, kUsage, "service: Unknown command frob\n", 10),
      plain("NoManager", {"list"}, "", no_sm, 20, false),
      // The manager is fetched before options are read.
      plain("NoManagerDashH", {"-h"}, "", no_sm, 20, false),
      plain("CodeNotANumber", {"call", "echo", "abc"}, kUsage,
            "service: invalid integer 'abc'\n", 10),
      plain("CodeOutOfRange", {"call", "echo", "4294967296"}, kUsage,
            "service: invalid integer '4294967296'\n", 10),
      // The transport carries names of up to 1024 UTF-16 units; a longer one is the caller's
      // error, not a missing service.
      plain("CheckNameAtTheLimit", {"check", std::string(1024, 'n')},
            "Service " + std::string(1024, 'n') + ": not found\n", "", 0),
      plain("CheckNameTooLong", {"check", std::string(1025, 'n')}, kUsage, kNameTooLong, 10),
      plain("CallNameTooLong", {"call", std::string(1025, 'n'), "1"}, kUsage, kNameTooLong, 10),
      // Two-byte characters count as one unit each, four-byte ones as two.
      plain("CheckWideNameTooLong", {"check", u8nest(513)}, kUsage, kNameTooLong, 10),
  };
  // Chosen by row name, so a new row whose name contains "NameTooLong" gets this check as well,
  // and renaming one drops it.
  for (Row &row : r)
    if (row.name.find("NameTooLong") != std::string::npos) row.no_request = true;


  // Covers only the rows above, since the later ones are added afterwards with their own setting.
  // It picks calls with a service and a code that end in 10, such as CodeNotANumber; CallAlone and
  // CallNoCode have too few arguments.
  for (Row &row : r) {
    bool stops_before_sending =
        row.code == 10 && !row.args.empty() && row.args[0] == "call" && row.args.size() >= 3;
    if (stops_before_sending) row.nothing_sent = true;
  }
  r.push_back(call_ok("CallTokenOnly", {}, Enc().token(kEcho)));
  r.push_back(call_ok("CallI32", {"i32", "5"}, Enc().token(kEcho).i32(5)));
  r.push_back(call_ok("CallNegativeI32", {"i32", "-2147483648"},
                      Enc().token(kEcho).i32(INT32_MIN)));
  r.push_back(call_ok("CallS16", {"s16", "hi"}, Enc().token(kEcho).s16(u"hi")));
  r.push_back(call_ok("CallNull", {"null"}, Enc().token(kEcho).null_binder()));
  r.push_back(call_ok("CallIntent", {"intent", "action=X", "launchFlags=5"},
                      Enc().token(kEcho).intent(u"X", {}, {}, 5, {})));
  // Within the pairs, "s16" has no "=" and does not end them: "action=go" after it still sets the
  // action. "categories" and "bogus" leave no trace in the reply, the "=" before "data" is
  // dropped, and "+3" is read as 3.
  r.push_back(call_ok(
      "CallMix",
      {"i32", "-7", "s16", "caf\xC3\xA9", "null", "s16", "", "intent", "=data=content://x",
       "categories=c", "type=text/plain", "bogus=1", "component=a/.B", "launchFlags=+3", "s16",
       "action=go"},
      Enc().token(kEcho).i32(-7).s16(u"caf\u00e9").null_binder().s16(u"").intent(
          u"go", u"content://x", u"text/plain", 3, u"a/.B")));
  r.push_back(call_bad("NoInteger", {"i32"}, "service: no integer supplied for 'i32'"));
  r.push_back(call_bad("NoString", {"s16"}, "service: no string supplied for 's16'"));
  r.push_back(call_bad("UnknownWord", {"i32", "1", "bogus"}, "service: unknown option bogus"));
  r.push_back(call_bad("I32NotANumber", {"i32", "abc"}, "service: invalid integer 'abc'"));
  r.push_back(call_bad("I32Trailing", {"i32", "5x"}, "service: invalid integer '5x'"));
  r.push_back(call_bad("IntentEmptyAction", {"intent", "action="},
                       "service: no value for intent key 'action'"));
  r.push_back(call_bad("IntentFlagsWithoutValue", {"intent", "launchFlags"},
                       "service: no value for intent key 'launchFlags'"));
  // Integers are decimal only, so a hex prefix is an error and not 0 or 16.
  r.push_back(call_bad("IntentFlagsNotANumber", {"intent", "launchFlags=0x10"},
                       "service: invalid integer '0x10'"));
  // "=" ends the pairs and is then read as a call argument.
  r.push_back(call_bad("IntentEndMark", {"intent", "action=X", "=", "i32", "1"},
                       "service: unknown option ="));
  return r;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace. Long
// arguments are cut to 8 characters and a size, which keeps the 70000-character one out of the
// test output.
void PrintTo(const Row &row, std::ostream *os) {
  *os << "service";
  for (const std::string &a : row.args) {
    if (a.size() > 40) *os << " '" << a.substr(0, 8) << "...' (" << a.size() << " bytes)";
    else *os << " '" << a << "'";
  }
}

class ServiceCli : public ::testing::TestWithParam<Row> {};

TEST_P(ServiceCli, Row) {
  const Row &row = GetParam();
  PlatformTree tree;
  // Declared after the tree, so it is destroyed first and the daemon is stopped while its tree
  // still exists.
  Daemon daemon;
  if (row.daemon) {
    ASSERT_TRUE(daemon.start(tree.root(), kServices));
  }
  Outcome run = run_service(tree.root(), row.args);
  // Stopped before any check, so the log is complete and a failing ASSERT leaves no daemon
  // running.
  std::string log = daemon.stop();

  EXPECT_EQ(run.code, row.code);
  EXPECT_EQ(run.err, row.err);
  if (row.reply) {
    const std::string head = "Result: ";
    ASSERT_EQ(run.out.compare(0, head.size(), head), 0) << run.out;
    ASSERT_EQ(run.out.back(), '\n');
    Enc got;
    std::string why;
    // Drops the 8 characters of the head and the final newline, which the two ASSERTs above have
    // shown to be there.
    ASSERT_TRUE(parse_parcel_text(run.out.substr(head.size(), run.out.size() - head.size() - 1),
                                  &got, &why))
        << why << "\n" << run.out;
    EXPECT_EQ(got.bytes, row.reply->bytes);
    EXPECT_EQ(got.objects, row.reply->objects);
  } else {
    EXPECT_EQ(run.out, row.out);
  }
  if (row.sent_code >= 0) {
    // The spaces on both sides keep code 7 from matching 70 or 17.
    EXPECT_NE(log.find(" code=" + std::to_string(row.sent_code) + " "), std::string::npos) << log;
  }
  if (row.nothing_sent) {
    EXPECT_EQ(user_transactions(log), std::vector<std::string>()) << log;
  }
  if (row.no_request) {
    EXPECT_EQ(log.find(" check "), std::string::npos) << log;
    EXPECT_EQ(log.find(" transact "), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceCli, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return info.param.name; });

// Raw requests straight to the daemon's socket.
int connect_sm(const std::string &root) {
  // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one recv is one reply.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = root + "/dev/binder-sm";
  // The address was zeroed and one byte is held back, so the path stays null-terminated.
  std::strncpy(a.sun_path, p.c_str(), sizeof(a.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns 1 for anything too short or without op 4, which can never equal the -EINVAL the caller
// expects. The status is the little-endian word at bytes 12 to 15.
int32_t reply_status(const std::vector<uint8_t> &m) {
  if (m.size() < 28) return 1;
  uint32_t op = m[0] | m[1] << 8 | m[2] << 16 | static_cast<uint32_t>(m[3]) << 24;
  if (op != 4) return 1;
  return static_cast<int32_t>(m[12] | m[13] << 8 | m[14] << 16 | static_cast<uint32_t>(m[15]) << 24);
}

TEST(SmStandin, MalformedRequestsGetAnErrorAndTheDaemonKeepsServing) {
  PlatformTree tree;
  Daemon daemon;
  ASSERT_TRUE(daemon.start(tree.root(), kServices));
  // One connection carries all four requests, so each reply after the first also shows that an
  // earlier bad message did not close it.
  int fd = connect_sm(tree.root());
  ASSERT_GE(fd, 0);
  // Seven words make 28 bytes, and the fifth claims a name of 1000 units with nothing after the
  // header.
  Enc header_only;  // a TRANSACT whose name length runs past the message
  header_only.i32(3).i32(1).i32(0).i32(0).i32(1000).i32(0).i32(0);
  // No name, four data bytes and one object, whose offset of 64 lies far beyond those four bytes.
  Enc bad_objects;  // an object offset outside the data
  bad_objects.i32(3).i32(1).i32(0).i32(0).i32(0).i32(4).i32(1).i32(0).i32(64);
  std::vector<std::vector<uint8_t>> requests = {
      {1, 2, 3}, header_only.bytes, bad_objects.bytes,
      std::vector<uint8_t>(200 * 1024, 0xFF)};  // longer than any message may be
  for (const auto &req : requests) {
    // MSG_NOSIGNAL turns a closed connection into an error that the ASSERT reports, where SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()))
        << std::strerror(errno);
    std::vector<uint8_t> rsp(1024);
    ssize_t n = ::recv(fd, rsp.data(), rsp.size(), 0);
    ASSERT_GT(n, 0);
    rsp.resize(static_cast<size_t>(n));
    EXPECT_EQ(reply_status(rsp), -EINVAL);
  }
  ::close(fd);
  // A new client on a new connection must still get a normal answer.
  Outcome run = run_service(tree.root(), {"check", "echo"});
  EXPECT_EQ(run.out, "Service echo: found\n");
  std::string log = daemon.stop();
  EXPECT_NE(log.find("malformed request (short header)"), std::string::npos) << log;
  EXPECT_NE(log.find("malformed request (message too long)"), std::string::npos) << log;
  EXPECT_NE(log.find("sm-standin: stopped"), std::string::npos) << log;
}

TEST(SmStandin, RefusesABadServiceArgument) {
  struct Case {
    std::string arg, line;
  } cases[] = {
      {"fail:x:desc:notanumber", "bad service 'fail:x:desc:notanumber'"},
      // A name no request could carry would be listed but never found.
      {"echo:" + std::string(1025, 'n') + ":D", "name longer than 1024 UTF-16 units"},
  };
  // The daemon must exit without its ready line, so start() returns false on EOF; stop() then
  // reaps it and returns the stderr text holding the reason.
  for (const Case &c : cases) {
    PlatformTree tree;
    Daemon daemon;
    EXPECT_FALSE(daemon.start(tree.root(), {c.arg}));
    EXPECT_NE(daemon.stop().find(c.line), std::string::npos) << c.line;
  }
}

}  // namespace
