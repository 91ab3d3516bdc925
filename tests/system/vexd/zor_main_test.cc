// The shell's library parts: option table, parser, semaphore.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_tree.h"
#include "userial.h"
#include "vex_cfg.h"
#include "zor_main.h"

namespace {

// Exercises the shell library: looking up options, parsing a command line, waiting on a semaphore
// and checking that a file exists. parse() builds an argv the way main would receive it and
// returns the parser's result code with the argument and index it reports. The parser writes its
// values to globals such as zor_appl_cfg and userial_dev, so the parser tests load the defaults
// first and read those globals afterwards.
struct Parsed {
  int rc;
  std::string arg;
  int index;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vexd");
  std::vector<char *> argv;
  // The pointers refer to the strings inside args, so args must not grow after this loop; the
  // program name has to be inserted before it.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Must not start as null, because the return statement builds a std::string from it even when
  // the parser reports nothing.
  const char *err = "";
  int idx = 0;
  int rc = zor_main_parse_cmdline(static_cast<int>(args.size()), argv.data(), &err, &idx);
  return {rc, err, idx};
}

TEST(ZorMain, OptionTable) {
  struct Case {
    const char *text;
    int id;
  };
  // Id 9 answers an unknown word. Names match as a whole, so "-h" and "-hbx" give 9, yet "hb"
  // without its dash still gives 1.
  const Case cases[] = {{"-pf", 3}, {"-pa", 4}, {"-hp", 0}, {"-hb", 1}, {"-hclk", 2},
                        {"-snk", 5}, {"-hwtun", 6}, {"-hwtport", 7}, {"-lpm", 8}, {"-xyz", 9},
                        {"hb", 1}, {"-h", 9}, {"-hbx", 9}, {"", 9}};
  for (const Case &c : cases) EXPECT_EQ(zor_main_get_cmdline_option(c.text), c.id) << c.text;
}

TEST(ZorMain, ParserAppliesValues) {
  PlatformTree tree;
  vex_cfg_init_defaults();
  Parsed p = parse({"-hb", "3000000", "-hclk", "48000000", "-pf", "/system/bin/x.hcd", "-snk",
                    "00112233aabb", "-lpm", "1", "-hp", "/dev/ttyUSB1", "onrestart"});
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(zor_appl_cfg.baud, 3000000u);
  EXPECT_EQ(zor_appl_cfg.uart_clock, 48000000u);
  EXPECT_STREQ(zor_appl_cfg.patch_file, "/system/bin/x.hcd");
  const BD_ADDR want = {0x00, 0x11, 0x22, 0x33, 0xaa, 0xbb};
  EXPECT_EQ(std::memcmp(zor_appl_cfg.sink_bd_addr, want, 6), 0);
  EXPECT_EQ(zor_appl_cfg.lpm_mode, 1);
  EXPECT_STREQ(userial_dev, "/dev/ttyUSB1");
  p = parse({"-hwtun", "192.168.1.20", "-hwtport", "10001"});
  EXPECT_EQ(p.rc, 0);
  EXPECT_STREQ(userial_dev, "hwtun");
  EXPECT_STREQ(bthwtun_addr, "192.168.1.20");
  EXPECT_EQ(bthwtun_port, 10001);
  // A long path is cut to the field.
  std::string longpath(300, 'a');
  EXPECT_EQ(parse({"-pf", longpath}).rc, 0);
  EXPECT_EQ(std::strlen(zor_appl_cfg.patch_file), sizeof(zor_appl_cfg.patch_file) - 1);
  EXPECT_EQ(parse({}).rc, 0);
  EXPECT_EQ(parse({"onrestart"}).rc, 0);
}

TEST(ZorMain, ParserErrorsNameTheFirstBadArgument) {
  PlatformTree tree;
  vex_cfg_init_defaults();
  struct Case {
    std::vector<std::string> args;
    std::string arg;
    int index;
  };
  // The index counts argv entries with the program name at 0, and a bad value is reported under
  // its option: "-hb" at 1, its value at 2, then the lone "-hclk" at 3.
  const Case cases[] = {
      {{"-hb"}, "-hb", 1},
      {{"-xyz", "-hb", "115200"}, "-xyz", 1},
      {{"-pa", "x"}, "-pa", 1},
      {{"-snk", "0011223344"}, "-snk", 1},
      {{"-hb", "-1"}, "-hb", 1},
      {{"-hb", "99999999999"}, "-hb", 1},
      {{"-lpm", "256"}, "-lpm", 1},
      {{"-hwtport", "70000"}, "-hwtport", 1},
      {{"start"}, "start", 1},
      {{"onrestart", "x"}, "x", 2},
      {{"-hb", "115200", "-hclk"}, "-hclk", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    Parsed p = parse(c.args);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.arg, c.arg);
    EXPECT_EQ(p.index, c.index);
  }
  // An unknown word does not stop the options after it from being applied.
  zor_appl_cfg.baud = 0;
  parse({"-xyz", "-hb", "115200"});
  // The table above has already parsed 115200, so without the reset to 0 this could pass on an old
  // value.
  EXPECT_EQ(zor_appl_cfg.baud, 115200u);
}

TEST(ZorMain, SemaphoreTimesOutWithoutSignal) {
  tZOR_SEMAPHORE sem;
  zor_create_semaphore(&sem);
  EXPECT_NE(zor_wait_semaphore(&sem, 20), 0);  // nobody signals: the wait's time-out
  zor_signal_semaphore(&sem);                  // lost: nobody waits
  // A signal is not stored for a later waiter, so this wait must time out like the first.
  EXPECT_NE(zor_wait_semaphore(&sem, 20), 0);
  zor_destroy_semaphore(&sem);
}

TEST(ZorMain, FexistsGoesThroughThePlatformTree) {
  PlatformTree tree;
  tree.write_file("/system/vendor/firmware/bt.hcd", "x");
  EXPECT_TRUE(zor_main_fexists("/system/vendor/firmware/bt.hcd"));
  EXPECT_FALSE(zor_main_fexists("/system/vendor/firmware/none.hcd"));
}

}  // namespace
