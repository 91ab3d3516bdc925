// The object push side of vexctl: the tunnel's methods 26 .. 36 built from plain arguments
// and the OPC, OPS and OP signals (63 .. 76) read field by field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexctl_dm.h"

namespace vexctl_opp {

const std::vector<vexctl::Verb> &verbs();
const vexctl::Verb *find_verb(const std::string &name);
bool is_verb_method(uint16_t method);
bool build_params(const vexctl::Verb &v, const std::vector<std::string> &args, std::vector<uint8_t> *params,
                  std::string *err);

bool is_signal(uint16_t id);
int signal_id_by_name(const std::string &name);
std::vector<std::string> signal_names();
size_t signal_len(uint16_t id);  // the layout's bytes (0 for ids of others)
vexctl::Signal read_signal(uint16_t id, const uint8_t *p, size_t n);

// The grant a framework that answers access requests itself sends for one
// OPS_ACCESS_REQUEST: operation, access and the offered path.
std::vector<uint8_t> grant_params(const vexctl::Signal &req, bool allow);

}  // namespace vexctl_opp
