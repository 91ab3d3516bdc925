/*
 * Drives the service command in process, from integer parsing through argument encoding to whole
 * runs of service_main. Encoding cases compare the parcel's bytes with a Want built by hand. Whole
 * runs go through ServiceTool, which installs a FakeManager as the process-wide default before
 * each test and clears it afterwards, so none is left for the next test. Each FakeService records
 * what it receives and by default echoes call data back, which lets a test check both the bytes
 * sent and the printed result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "binder_service_manager.h"
#include "binder_text_output.h"
#include "service_cmd.h"

using binder::IBinder;
using binder::Parcel;
using binder::status_t;
using binder::String16;

namespace {

// Both ends of the int32 range are accepted and one step past either is refused. The twenty-digit
// row does not fit in 64 bits either, so it catches a parser that overflows before it checks the
// range.
TEST(ServiceParseInt32, StrictDecimal) {
  struct Case {
    const char *text;
    std::optional<int32_t> value;
  } cases[] = {
      {"0", 0},           {"-0", 0},          {"+7", 7},           {"0012", 12},
      {"2147483647", INT32_MAX},              {"-2147483648", INT32_MIN},
      {"", {}},           {"-", {}},          {"+", {}},           {" 1", {}},
      {"1 ", {}},         {"2147483648", {}}, {"-2147483649", {}}, {"0x10", {}},
      {"1e3", {}},        {"--1", {}},        {"99999999999999999999", {}},
  };
  for (const Case &c : cases) {
    int32_t v = 12345;
    EXPECT_EQ(service_parse_int32(c.text, &v), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(v, *c.value) << c.text;
    }
  }
}

// The expected parcel, written with the (separately frozen) parcel encoder.
struct Want {
  Parcel p;
  // The comma operator drops the write's status and yields *this, so calls chain in the order the
  // fields lie in the parcel.
  Want &i32(int32_t v) { return p.writeInt32(v), *this; }
  Want &s16(const char *s) { return p.writeString16(String16(s)), *this; }
  Want &none() { return p.writeNullString16(), *this; }
  // The words 0 and -1 end each encoded intent. Before them come action, data, type, launch flags
  // and component, in that order however the arguments were ordered.
  Want &intent_tail() { return i32(0).i32(-1); }
};

struct ArgsCase {
  // Used as the gtest case name, so it must be unique and hold only letters, digits or
  // underscores.
  const char *name;
  std::vector<std::string_view> args;
  std::optional<Want> want;  // empty: an argument error
  std::string error;
};

std::vector<ArgsCase> args_cases() {
  std::vector<ArgsCase> c;
  // Strings that were not given are written as null, missing flags as 0.
  c.push_back({"IntentAlone", {"intent"}, Want().none().none().none().i32(0).none().intent_tail(), ""});
  c.push_back({"LastValueWins", {"intent", "action=A", "action=B"},
               Want().s16("B").none().none().i32(0).none().intent_tail(), ""});
  // A run of '=' counts as one separator and leading ones are skipped: the pieces are action, A
  // and junk, and the third is ignored.
  c.push_back({"RunsOfEquals", {"intent", "=action==A=junk"},
               Want().s16("A").none().none().i32(0).none().intent_tail(), ""});
  c.push_back({"CategoriesAndUnknownKeysIgnored",
               {"intent", "categories", "categories=x", "foo", "bar=1"},
               Want().none().none().none().i32(0).none().intent_tail(), ""});
  // Words after "intent" are pairs, so "i32" here is an unknown key.
  c.push_back({"WordsAfterIntentArePairs", {"i32", "1", "intent", "i32", "5"},
               Want().i32(1).none().none().none().i32(0).none().intent_tail(), ""});
  c.push_back({"AllFields",
               {"intent", "component=c/.C", "type=t", "data=d", "launchFlags=-1", "action=a"},
               Want().s16("a").s16("d").s16("t").i32(-1).s16("c/.C").intent_tail(), ""});
  // A word that yields no key ends the intent's pairs and is then read as the next argument, so
  // "==" fails as an option before "i32 1" is reached.
  c.push_back({"EndMarkIsReadAsArgument", {"intent", "action=X", "==", "i32", "1"}, {},
               "service: unknown option =="});
  c.push_back({"EmptyArgumentEndsPairs", {"intent", "action=X", ""}, {},
               "service: unknown option "});
  c.push_back({"DataWithoutValue", {"intent", "data"}, {}, "service: no value for intent key 'data'"});
  c.push_back({"FlagsOutOfRange", {"intent", "launchFlags=2147483648"}, {},
               "service: invalid integer '2147483648'"});
  c.push_back({"ErrorAfterGoodArguments", {"s16", "x", "null", "i32", "-"}, {},
               "service: invalid integer '-'"});
  return c;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ArgsCase;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const ArgsCase &c, std::ostream *os) { *os << c.name; }

class ServiceWriteArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ServiceWriteArgs, Case) {
  const ArgsCase &c = GetParam();
  Parcel data;
  std::string error;
  status_t st = binder::OK;
  bool ok = service_write_args(c.args, &data, &error, &st);
  ASSERT_EQ(ok, c.want.has_value()) << error;
  if (ok) {
    EXPECT_EQ(st, binder::OK);
    EXPECT_EQ(std::vector<uint8_t>(data.data(), data.data() + data.dataSize()),
              std::vector<uint8_t>(c.want->p.data(), c.want->p.data() + c.want->p.dataSize()));
  } else {
    EXPECT_EQ(error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceWriteArgs, ::testing::ValuesIn(args_cases()),
                         [](const auto &info) { return info.param.name; });

// An in-process manager and services, recording every transaction.
struct Call {
  uint32_t code, flags;
  std::vector<uint8_t> data;
};

struct FakeService : IBinder {
  String16 descriptor;
  status_t descriptor_status = binder::OK;
  std::vector<uint8_t> descriptor_raw;  // when set, the descriptor reply's data as is
  status_t call_status = binder::OK;
  std::vector<Call> calls;

  // Records the call before any failure is returned, so refused transactions are counted too.
  // descriptor_status and descriptor_raw affect only the descriptor query, call_status only the
  // other codes.
  status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
    calls.push_back({code, flags, {data.data(), data.data() + data.dataSize()}});
    if (code == binder::INTERFACE_TRANSACTION) {
      if (descriptor_status != binder::OK) return descriptor_status;
      if (!descriptor_raw.empty())
        return reply->setData(descriptor_raw.data(), descriptor_raw.size(), nullptr, 0);
      return reply->writeString16(descriptor);
    }
    if (call_status != binder::OK) return call_status;
    return reply->setData(data.data(), data.dataSize(), data.objects().data(),
                          data.objects().size());
  }
  std::vector<uint32_t> codes() const {
    std::vector<uint32_t> c;
    for (const Call &k : calls) c.push_back(k.code);
    return c;
  }
};

struct FakeManager : binder::IServiceManager {
  std::vector<std::pair<String16, std::shared_ptr<FakeService>>> services;
  std::vector<String16> listServices() override {
    std::vector<String16> n;
    for (auto &s : services) n.push_back(s.first);
    return n;
  }
  std::shared_ptr<IBinder> checkService(const String16 &name) override {
    for (auto &s : services)
      if (s.first == name) return s.second;
    return nullptr;
  }
  std::shared_ptr<FakeService> add(const char *name, const char *descriptor) {
    auto s = std::make_shared<FakeService>();
    s->descriptor = String16(descriptor);
    services.push_back({String16(name), s});
    return s;
  }
};

class ServiceTool : public ::testing::Test {
 protected:
  void SetUp() override {
    sm_ = std::make_shared<FakeManager>();
    binder::setDefaultServiceManager(sm_);
  }
  void TearDown() override { binder::setDefaultServiceManager(nullptr); }

  int run(std::vector<std::string> args) {
    // The program name goes in before the pointers are taken: a later insertion could move the
    // strings and leave argv dangling. The closing null pointer is not counted in argc.
    args.insert(args.begin(), "service");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    out_.clear();
    err_.clear();
    return service_main(static_cast<int>(args.size()), argv.data(), out_, err_);
  }

  std::shared_ptr<FakeManager> sm_;
  binder::BufferTextOutput out_, err_;
};

const uint32_t kIface = binder::INTERFACE_TRANSACTION;

TEST_F(ServiceTool, CallSendsTokenAndArgumentsWithFlags0) {
  auto s = sm_->add("s", "d.I");
  // "-5" after the command word is a call argument, not an option.
  EXPECT_EQ(run({"call", "s", "9", "i32", "-5"}), 0);
  // The descriptor is fetched first because the call's data has to open with an interface token
  // made from it.
  ASSERT_EQ(s->codes(), (std::vector<uint32_t>{kIface, 9}));
  EXPECT_TRUE(s->calls[0].data.empty());
  EXPECT_EQ(s->calls[0].flags, 0u);
  EXPECT_EQ(s->calls[1].flags, 0u);
  Parcel want;
  want.writeInterfaceToken(String16("d.I"));
  want.writeInt32(-5);
  EXPECT_EQ(s->calls[1].data, std::vector<uint8_t>(want.data(), want.data() + want.dataSize()));
  EXPECT_EQ(out_.str(), "Result: " + want.toText() + "\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ServiceTool, ArgumentErrorsSendNothing) {
  auto s = sm_->add("s", "d.I");
  const std::vector<std::vector<std::string>> bad = {
      {"i32"}, {"s16"}, {"bogus"}, {"i32", "x"}, {"intent", "action="}, {"intent", "launchFlags"},
      {"i32", "1", "s16", "ok", "null", "intent", "type"},
  };
  for (auto args : bad) {
    args.insert(args.begin(), {"call", "s", "3"});
    s->calls.clear();
    EXPECT_EQ(run(args), 10) << args[3];
    // The descriptor query still goes out, but code 3 does not, not even for the last row, where
    // good arguments come before the bad one.
    EXPECT_EQ(s->codes(), std::vector<uint32_t>{kIface}) << args[3];
    EXPECT_EQ(out_.str(), kServiceUsage);
    EXPECT_EQ(out_.str().find("Result:"), std::string::npos);
  }
}

TEST_F(ServiceTool, FailedTransactionIsReported) {
  auto s = sm_->add("s", "d.I");
  s->call_status = binder::DEAD_OBJECT;
  EXPECT_EQ(run({"call", "s", "1", "s16", "x"}), kServiceExitCallFailed);
  // The reply is printed on failure too; it is empty because the fake returned before filling it.
  EXPECT_EQ(out_.str(), "Result: Parcel(empty)\n");
  EXPECT_EQ(err_.str(), "service: transaction failed (status " +
                            std::to_string(binder::DEAD_OBJECT) + ")\n");
}

TEST_F(ServiceTool, NoDescriptorMeansTheServiceDoesNotExist) {
  // Three ways to lack a usable descriptor: an error status, a count of 16 with no characters
  // behind it, and a count of -1, which marks a null string. A call stops with exit code 10 for
  // each.
  sm_->add("refuses", "x")->descriptor_status = binder::UNKNOWN_TRANSACTION;
  sm_->add("garbled", "x")->descriptor_raw = {0x10, 0, 0, 0};  // count past the data
  sm_->add("nullstr", "x")->descriptor_raw = {0xFF, 0xFF, 0xFF, 0xFF};
  for (const char *name : {"refuses", "garbled", "nullstr"}) {
    EXPECT_EQ(run({"call", name, "1"}), 10);
    EXPECT_EQ(err_.str(), std::string("service: Service ") + name + " does not exist\n");
    EXPECT_EQ(out_.str(), "");
  }
  // Listing shows the same failures as an empty descriptor and still succeeds.
  EXPECT_EQ(run({"list"}), 0);
  EXPECT_EQ(out_.str(), "Found 3 services:\n0\trefuses: []\n1\tgarbled: []\n2\tnullstr: []\n");
}

TEST_F(ServiceTool, NoManager) {
  // With the default cleared the tool has to look for a manager itself, so the root is pointed at
  // a path where none should be found.
  binder::setDefaultServiceManager(nullptr);
  ::setenv("PLATFORM_ROOT", "/nonexistent-platform-root", 1);
  EXPECT_EQ(run({"list"}), kServiceExitNoManager);
  ::unsetenv("PLATFORM_ROOT");
  EXPECT_EQ(err_.str(), "service: Unable to get default service manager!\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ServiceTool, ReleasesTheManager) {
  std::weak_ptr<FakeManager> weak = sm_;
  sm_->add("s", "d");
  binder::setDefaultServiceManager(nullptr);
  // Only the tool's own reference would keep it now.
  auto held = weak.lock();
  binder::setDefaultServiceManager(held);
  held.reset();
  // From here the default slot is the sole owner. If the tool kept a reference past its run, the
  // manager would outlive the clearing below and weak would not expire.
  sm_.reset();
  EXPECT_EQ(run({"check", "s"}), 0);
  binder::setDefaultServiceManager(nullptr);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
