// The lines of BTU's route observer (btu_set_route_observer): each call the BTU task makes
// into a layer above it, "name(args)", while the real layers run. Tests and the rig read
// what the BTU task handed upwards from here.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace btu_rec {

// Installs the route observer (and removes it with false).
void observe(bool on = true);
// Every recorded line goes to the sink too (the rig prints them).
void set_sink(std::function<void(const std::string &)> sink);
void record(const std::string &line);
// Takes every line recorded so far.
std::vector<std::string> take();
void clear();

}  // namespace btu_rec
