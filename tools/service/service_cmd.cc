/*
 * Turns a command line into Binder calls and prints the outcome. service_main gets the service
 * manager and passes it to run, which reads the options and hands over to run_check, run_list or
 * run_call. They share getopt's global optind as the cursor into argv, so each step must leave it
 * at the next unread word. A call looks the service up, asks for its descriptor, fills a parcel
 * from the typed arguments and then transacts. Error lines go to err, while usage text goes to out
 * even after an error.
 */
#include "service_cmd.h"

#include <climits>
#include <memory>
#include <unistd.h>

#include "binder_service_manager.h"
#include "binder_wire.h"

using binder::IBinder;
using binder::IServiceManager;
using binder::Parcel;
using binder::status_t;
using binder::String16;
using binder::TextOutput;

const char kServiceUsage[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// *out is written on success only, so a caller must not read it after false.
bool service_parse_int32(std::string_view text, int32_t *out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects both an empty text and a lone sign.
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // The magnitude may reach 2147483648 here because -2147483648 needs it; the range check after
    // the sign is applied rejects the positive form. Leaving at once also keeps v from overflowing
    // on a long run of digits.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

std::string service_text_from16(const String16 &s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t u : s.units())
    if (u <= 0x7F) out.push_back(static_cast<char>(u));
  return out;
}

namespace {

std::string invalid_integer(std::string_view text) {
  return "service: invalid integer '" + std::string(text) + "'";
}

// Splits KEY=VALUE: KEY is the first run of characters other than '=', VALUE the second
// run. Returns false when the argument holds nothing but '=' (it ends the pairs).
bool split_pair(std::string_view arg, std::string_view *key, std::string_view *value,
                bool *has_value) {
  // Leading '=' are skipped and a run of '=' counts as one separator: "==action==VIEW=x" gives the
  // key action and the value VIEW, and the rest is dropped.
  size_t k = arg.find_first_not_of('=');
  if (k == std::string_view::npos) return false;
  size_t k_end = arg.find('=', k);
  *key = arg.substr(k, k_end == std::string_view::npos ? std::string_view::npos : k_end - k);
  // A key with no '=' or with nothing after it ("action" or "action=") has no value, and *value is
  // then left as it was.
  size_t v = k_end == std::string_view::npos ? k_end : arg.find_first_not_of('=', k_end);
  *has_value = v != std::string_view::npos;
  if (*has_value) {
    size_t v_end = arg.find('=', v);
    *value = arg.substr(v, v_end == std::string_view::npos ? std::string_view::npos : v_end - v);
  }
  return true;
}

// The views point into the argument words, so an Intent must not outlive them. The has_ flags
// decide between writing the text and writing a null string; launch_flags has no flag and is
// written as 0 when not given.
struct Intent {
  bool has_action = false, has_data = false, has_type = false, has_component = false;
  std::string_view action, data, type, component;
  int32_t launch_flags = 0;
};

// Reads the pairs that follow "intent" from args[*i]; leaves *i at the first argument
// that is not a pair.
bool read_intent(const std::vector<std::string_view> &args, size_t *i, Intent *intent,
                 std::string *error_line) {
  for (; *i < args.size(); ++*i) {
    std::string_view key, value;
    bool has_value = false;
    // Stops at an empty word or one made only of '='. Other words count as keys even without '=',
    // so a following "i32" is skipped here as an unknown key.
    if (!split_pair(args[*i], &key, &value, &has_value)) break;
    std::string_view *text = nullptr;
    bool *given = nullptr;
    // A repeated key overwrites the earlier value. launchFlags matches none of these branches and
    // leaves text null, which sends its value to the integer parser below.
    if (key == "action") text = &intent->action, given = &intent->has_action;
    else if (key == "data") text = &intent->data, given = &intent->has_data;
    else if (key == "type") text = &intent->type, given = &intent->has_type;
    else if (key == "component") text = &intent->component, given = &intent->has_component;
    else if (key != "launchFlags") continue;  // "categories" and unknown keys: ignored
    if (!has_value) {
      *error_line = "service: no value for intent key '" + std::string(key) + "'";
      return false;
    }
    if (text) {
      *text = value;
      *given = true;
    } else if (!service_parse_int32(value, &intent->launch_flags)) {
      *error_line = invalid_integer(value);
      return false;
    }
  }
  return true;
}

// The parcel carries no field names, so this order is the format and must not change. The first
// failed write skips the rest, and its status is returned.
status_t write_intent(const Intent &in, Parcel *data) {
  auto text = [data](bool given, std::string_view v) {
    return given ? data->writeString16(String16(v)) : data->writeNullString16();
  };
  status_t st = text(in.has_action, in.action);
  if (st == binder::OK) st = text(in.has_data, in.data);
  if (st == binder::OK) st = text(in.has_type, in.type);
  if (st == binder::OK) st = data->writeInt32(in.launch_flags);
  if (st == binder::OK) st = text(in.has_component, in.component);
  if (st == binder::OK) st = data->writeInt32(0);
  if (st == binder::OK) st = data->writeInt32(-1);
  return st;
}

// An empty result stands for a null service, a failed query or an empty descriptor alike. run_list
// prints it as empty brackets, while run_call treats it as a missing service.
String16 descriptor_of(IBinder *service) {
  if (service == nullptr) return String16();
  Parcel data, reply;
  if (service->transact(binder::INTERFACE_TRANSACTION, data, &reply, 0) != binder::OK)
    return String16();
  return reply.readString16();
}

// A name the transport cannot carry is the caller's error, never "not found": nothing is sent.
bool name_fits(const char *name, TextOutput &err) {
  // The limit counts UTF-16 units, not bytes, so the name is converted before it is measured.
  if (String16(name).size() <= binder::kWireMaxName) return true;
  err << "service: service name longer than " << static_cast<int>(binder::kWireMaxName)
      << " UTF-16 units\n";
  return false;
}

int run_check(IServiceManager &sm, int argc, char **argv, TextOutput &out, TextOutput &err) {
  if (optind >= argc) {
    err << "service: No service specified for check\n";
    out << kServiceUsage;
    return kServiceExitUsage;
  }
  const char *name = argv[optind];
  if (!name_fits(name, err)) {
    out << kServiceUsage;
    return kServiceExitUsage;
  }
  bool found = sm.checkService(String16(name)) != nullptr;
  out << "Service " << name << (found ? ": found" : ": not found") << "\n";
  // "Not found" is a valid answer, so it returns the same exit code as "found".
  return kServiceExitOk;
}

int run_list(IServiceManager &sm, TextOutput &out) {
  std::vector<String16> names = sm.listServices();
  out << "Found " << names.size() << " services:\n";
  for (size_t n = 0; n < names.size(); ++n) {
    // A service can go away between the listing and this lookup; descriptor_of accepts the null
    // pointer and the line is still printed.
    std::shared_ptr<IBinder> service = sm.checkService(names[n]);
    out << n << "\t" << service_text_from16(names[n]) << ": ["
        << service_text_from16(descriptor_of(service.get())) << "]\n";
  }
  return kServiceExitOk;
}

int run_call(IServiceManager &sm, int argc, char **argv, TextOutput &out, TextOutput &err) {
  if (optind >= argc) {
    err << "service: No service specified for call\n";
    out << kServiceUsage;
    return kServiceExitUsage;
  }
  const char *name = argv[optind++];
  if (optind >= argc) {
    err << "service: No code specified for call\n";
    out << kServiceUsage;
    return kServiceExitUsage;
  }
  if (!name_fits(name, err)) {
    out << kServiceUsage;
    return kServiceExitUsage;
  }
  std::shared_ptr<IBinder> service = sm.checkService(String16(name));
  String16 descriptor = descriptor_of(service.get());
  int32_t code;
  // The lookup and the descriptor query have already run, but a bad CODE is reported ahead of a
  // missing service.
  if (!service_parse_int32(argv[optind], &code)) {
    err << invalid_integer(argv[optind]) << "\n";
    out << kServiceUsage;
    return kServiceExitUsage;
  }
  ++optind;
  // Without a descriptor there is no interface name to put in the token, so such a service is
  // reported as missing too. The command line itself was well formed, hence no usage text.
  if (service == nullptr || descriptor.empty()) {
    err << "service: Service " << name << " does not exist\n";
    return kServiceExitUsage;
  }

  Parcel data, reply;
  // The token must come before the arguments in the parcel. Its status is only held here, so a
  // syntax error in the arguments is still reported first.
  status_t write_status = data.writeInterfaceToken(descriptor);
  // The views refer to argv, so no text is copied. With nothing after CODE the range is empty and
  // the call carries just the token.
  std::vector<std::string_view> args(argv + optind, argv + argc);
  std::string error_line;
  status_t args_status = binder::OK;
  // A bad argument stops the call before anything reaches the service.
  if (!service_write_args(args, &data, &error_line, &args_status)) {
    err << error_line << "\n";
    out << kServiceUsage;
    return kServiceExitUsage;
  }
  // The token's failure takes precedence over one from the arguments. Either one skips the
  // transaction, yet the result line is still printed, with the reply parcel as it was created.
  if (write_status == binder::OK) write_status = args_status;
  status_t st = write_status != binder::OK
                    ? write_status
                    : service->transact(static_cast<uint32_t>(code), data, &reply, 0);
  out << "Result: " << reply << "\n";
  if (st != binder::OK) {
    err << "service: transaction failed (status " << st << ")\n";
    return kServiceExitCallFailed;
  }
  return kServiceExitOk;
}

// Setting optind to 0 instead of 1 makes GNU getopt start afresh and read the leading "+" again,
// which matters when the tool is run more than once in a process.
int run(IServiceManager &sm, int argc, char **argv, TextOutput &out, TextOutput &err) {
  bool want_usage = false;
  int result = kServiceExitOk;
  // "+": stop at the first word that is not an option, so call arguments such as
  // "i32 -5" are never taken for options.
  optind = 0;
  while (::getopt(argc, argv, "+h?") != -1) want_usage = true;
  // A missing command, a help option and an unknown option all end here with the usage text and
  // the success code.
  if (optind >= argc || want_usage) {
    out << kServiceUsage;
    return result;
  }
  std::string_view command = argv[optind++];
  if (command == "check") return run_check(sm, argc, argv, out, err);
  if (command == "list") return run_list(sm, out);
  if (command == "call") return run_call(sm, argc, argv, out, err);
  err << "service: Unknown command " << command << "\n";
  out << kServiceUsage;
  return kServiceExitUsage;
}

}  // namespace

bool service_write_args(const std::vector<std::string_view> &args, Parcel *data,
                        std::string *error_line, status_t *write_status) {
  *write_status = binder::OK;
  // Keeps the first failed write only. Parsing goes on after it, so a syntax error in a later word
  // is still found.
  auto wrote = [write_status](status_t st) {
    if (*write_status == binder::OK) *write_status = st;
  };
  size_t i = 0;
  // i always stands at the next unread word, and each type word consumes its own operands: "i32 5
  // s16 hi" writes the integer 5, then the string hi.
  while (i < args.size()) {
    std::string_view word = args[i++];
    if (word == "i32") {
      int32_t v;
      if (i >= args.size()) {
        *error_line = "service: no integer supplied for 'i32'";
        return false;
      }
      if (!service_parse_int32(args[i], &v)) {
        *error_line = invalid_integer(args[i]);
        return false;
      }
      ++i;
      wrote(data->writeInt32(v));
    } else if (word == "s16") {
      if (i >= args.size()) {
        *error_line = "service: no string supplied for 's16'";
        return false;
      }
      wrote(data->writeString16(String16(args[i++])));
    } else if (word == "null") {
      wrote(data->writeStrongBinder(nullptr));
    } else if (word == "intent") {
      Intent intent;
      // read_intent advances i past its pairs and sets the error line itself.
      if (!read_intent(args, &i, &intent, error_line)) return false;
      wrote(write_intent(intent, data));
    } else {
      *error_line = "service: unknown option " + std::string(word);
      return false;
    }
  }
  return true;
}

int service_main(int argc, char **argv, TextOutput &out, TextOutput &err) {
  // run works through a plain reference, so this pointer must hold the manager until run returns.
  std::shared_ptr<IServiceManager> sm = binder::defaultServiceManager();
  out.flush();
  if (!sm) {
    err << "service: Unable to get default service manager!\n";
    return kServiceExitNoManager;
  }
  int rc = run(*sm, argc, argv, out, err);
  sm.reset();  // the manager is released before the exit code goes back
  return rc;
}
