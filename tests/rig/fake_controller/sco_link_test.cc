// The synchronous-link model as the host sees it: commands in, events out, one step after
// the other on one model (each step's state is what the earlier steps left).
#include <gtest/gtest.h>

#include <string>

#include "fake_controller.h"
#include "kit_hex.h"
#include "sco_link.h"

using kit::hex;
using kit::unhex;

namespace {

// Both strings are hex with the H4 type byte first: 01 for a command, 04 for an event. The answer
// holds all the bytes the fake sends back for that command.
struct Step {
  const char *what, *cmd, *answer;
};

// Feeds the steps in order and compares the whole output after each, so an extra event fails the
// step as surely as a missing one. The trace names the step that failed.
void play(fakectl::FakeController &fc, const Step *steps, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(steps[i].what);
    fc.feed(unhex(steps[i].cmd));
    EXPECT_EQ(hex(fc.take()), steps[i].answer);
  }
}

}  // namespace

// The order of the steps matters: the page supplies the address seen in later events, and the
// change, packet type and disconnect steps need the link that the setup before them made.
TEST(ScoLinkModel, SetupChangeDisconnect) {
  fakectl::FakeController fc;
  fakectl::ScoLink sco;
  sco.attach(fc);
  // In 04 0F 04 00 01 28 04 the event is a Command Status of 4 bytes: status 0, one command
  // allowed, opcode 0x0428 low byte first. Where the model declines a setup or disconnect, this
  // status stands alone; where it takes one, its own event follows, such as 2C with 0x11 bytes.
  const Step steps[] = {
      {"page: the model learns the peer", "01 05 04 0D 20 10 0F DC 1B 00 18 CC 01 00 00 00 01",
       "04 0F 04 00 01 05 04 04 03 0B 00 01 00 20 10 0F DC 1B 00 01 00"},
      {"a setup one byte short is not the model's", "01 28 04 10 01 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 FF",
       "04 0F 04 00 01 28 04"},
      {"a setup on another handle is not the model's",
       "01 28 04 11 07 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 FF 03", "04 0F 04 00 01 28 04"},
      {"HV types only: an SCO link", "01 28 04 11 01 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 C7 03",
       "04 0F 04 00 01 28 04 04 2C 11 00 02 00 20 10 0F DC 1B 00 00 06 00 1E 00 1E 00 02"},
      {"a change on the voice link", "01 28 04 11 02 00 40 1F 00 00 40 1F 00 00 0C 00 60 00 02 08 00",
       "04 0F 04 00 01 28 04 04 2D 09 00 02 00 06 02 1E 00 1E 00"},
      {"packet types of the voice link", "01 0F 04 04 02 00 E0 00", "04 0F 04 00 01 0F 04 04 1D 05 00 02 00 E0 00"},
      {"disconnect the ACL link: not the model's", "01 06 04 03 01 00 13", "04 0F 04 00 01 06 04"},
      {"disconnect the voice link", "01 06 04 03 02 00 13", "04 0F 04 00 01 06 04 04 05 04 00 02 00 16"},
      {"the voice link is gone", "01 06 04 03 02 00 13", "04 0F 04 00 01 06 04"},
      {"set up again", "01 28 04 11 01 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 3F 00",
       "04 0F 04 00 01 28 04 04 2C 11 00 02 00 20 10 0F DC 1B 00 02 06 02 1E 00 1E 00 02"},
      {"a reset forgets it", "01 03 0C 00", "04 0E 04 01 03 0C 00"},
      {"so a setup after it is a new link", "01 28 04 11 01 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 3F 00",
       "04 0F 04 00 01 28 04 04 2C 11 00 02 00 20 10 0F DC 1B 00 02 06 02 1E 00 1E 00 02"},
  };
  play(fc, steps, std::size(steps));
  // The last setup came after the reset, so the link is up again with that setup's types, 3F 00 on
  // the wire.
  EXPECT_TRUE(sco.up());
  EXPECT_EQ(sco.packet_types(), 0x003F);
}

// Follows a request through its life: nothing to accept at first, then an eSCO request refused,
// then an SCO request accepted.
TEST(ScoLinkModel, RequestsAnsweredAndRefused) {
  fakectl::FakeController fc;
  fakectl::ScoLink sco;
  sco.attach(fc);
  const Step before[] = {
      {"accept with no request is not the model's",
       "01 29 04 15 20 10 0F DC 1B 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 3F 00", "04 0F 04 00 01 29 04"},
  };
  play(fc, before, std::size(before));
  sco.request(2);
  // The 0x0A bytes are the address (6), the device class (3) and the link type (1).
  EXPECT_EQ(hex(fc.take()), "04 04 0A 20 10 0F DC 1B 00 04 04 20 02");
  // The first step must leave the request pending, or the refusal after it would get a bare
  // status. The last step repeats the refusal to show that it was used up.
  const Step after[] = {
      {"accept another address: not the model's",
       "01 29 04 15 21 10 0F DC 1B 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 3F 00", "04 0F 04 00 01 29 04"},
      {"refuse 0x0D", "01 2A 04 07 20 10 0F DC 1B 00 0D",
       "04 0F 04 00 01 2A 04 04 2C 11 0D 00 00 20 10 0F DC 1B 00 02 00 00 00 00 00 00 02"},
      {"the request is answered", "01 2A 04 07 20 10 0F DC 1B 00 0D", "04 0F 04 00 01 2A 04"},
  };
  play(fc, after, std::size(after));
  sco.request(0);
  // Drops the request's own event, so the next step compares only the answer to the accept.
  fc.take();
  // Opcode 0x0409 is the older accept, so the link comes up with a Connection Complete (03) rather
  // than the synchronous one (2C).
  const Step accept[] = {
      {"accept an SCO request", "01 09 04 07 20 10 0F DC 1B 00 00",
       "04 0F 04 00 01 09 04 04 03 0B 00 02 00 20 10 0F DC 1B 00 00 00"},
  };
  play(fc, accept, std::size(accept));
  EXPECT_TRUE(sco.up());
}

// What the chip tells the host it can do.
TEST(ScoLinkModel, FeaturesAndVersion) {
  // The chip's values are eSCO, EDR eSCO, the peer's EDR eSCO, version and manufacturer. The case
  // without eSCO leaves EDR eSCO on to show that its bits are cleared all the same.
  struct Case {
    const char *what;
    fakectl::ScoChip chip;
    const char *cmd, *answer;
  } cases[] = {
      {"eSCO and EDR eSCO", {}, "01 03 10 00", "04 0E 0C 01 03 10 00 FF FF 8F FE 9B FF 59 83"},
      {"no eSCO", {false, true, true, 4, 0x000F}, "01 03 10 00", "04 0E 0C 01 03 10 00 FF FF 8F 7E 98 1F 59 83"},
      {"no EDR eSCO", {true, false, true, 4, 0x000F}, "01 03 10 00", "04 0E 0C 01 03 10 00 FF FF 8F FE 9B 1F 59 83"},
      {"version 3 of company 0x000F", {true, true, true, 3, 0x000F}, "01 01 10 00",
       "04 0E 0C 01 01 10 00 03 34 12 03 0F 00 78 56"},
      {"another maker", {true, true, true, 4, 0x0002}, "01 01 10 00", "04 0E 0C 01 01 10 00 04 34 12 04 02 00 78 56"},
      {"a peer without EDR eSCO", {true, true, false, 4, 0x000F}, "01 1B 04 02 01 00",
       "04 0F 04 00 01 1B 04 04 0B 0B 00 01 00 FF FF 8F FE 9B 9F 59 83"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake and model for each case, so no state passes between them.
    fakectl::FakeController fc;
    fakectl::ScoLink sco(c.chip);
    sco.attach(fc);
    fc.feed(unhex(c.cmd));
    EXPECT_EQ(hex(fc.take()), c.answer);
  }
}

// SCO packets and vendor events go to the host and into the record.
TEST(ScoLinkModel, DataAndVendorEvents) {
  fakectl::FakeController fc;
  fakectl::ScoLink sco;
  sco.attach(fc);
  // No voice link is set up first; the model sends the packets regardless.
  sco.send_sco(2, 3, 0x10);
  const uint8_t v[] = {0x07, 0x01};
  sco.vendor_event(v);
  EXPECT_EQ(hex(fc.take()), "03 02 00 03 10 11 12 03 02 00 03 13 14 15 04 FF 02 07 01");
  size_t sco_in = 0;
  // Counts only SCO packets towards the host, which leaves out the vendor event.
  for (const auto &p : fc.packets()) sco_in += !p.from_host && p.type == fakectl::kH4Sco;
  EXPECT_EQ(sco_in, 2u);
}
