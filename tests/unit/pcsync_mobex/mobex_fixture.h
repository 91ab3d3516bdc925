// One test of the m-obex handlers: a private platform tree, a fresh in-process data
// service, every listing closed, the adapters opened as a session start does.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "mobex_fake_service.h"
#include "mobex_handlers.h"
#include "mobex_state.h"
#include "mobex_test_util.h"
#include "mxc_obex_calls.h"
#include "platform_tree.h"
#include "smlds_pim_adapter.h"

class MObexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tree.root() + "/data");
    mobexfake::reset();
    smldsMObexStateReset();
    smldsPimAdapterReset();
    smldsMObexHandlerDBStart();
  }
  void TearDown() override {
    smldsMObexStateReset();
    smldsPimAdapterReset();
  }
  mobexfake::Service &svc() { return mobexfake::service(); }
  PlatformTree tree;
};
