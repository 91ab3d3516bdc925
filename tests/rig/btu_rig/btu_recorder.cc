/*
 * Collects lines from BTU's route observer, or from direct record() calls, until take() or clear()
 * empties the list; one mutex guards the list and the sink.
 */
#include "btu_recorder.h"

#include <deque>
#include <mutex>

#include "btu.h"

namespace btu_rec {
namespace {
std::mutex mu;
std::deque<std::string> lines;
std::function<void(const std::string &)> g_sink;

void on_route(const char *line) { record(line); }
}  // namespace

void observe(bool on) { btu_set_route_observer(on ? on_route : nullptr); }

void set_sink(std::function<void(const std::string &)> sink) {
  std::lock_guard<std::mutex> l(mu);
  g_sink = std::move(sink);
}

void record(const std::string &line) {
  std::function<void(const std::string &)> sink;
  {
    std::lock_guard<std::mutex> l(mu);
    lines.push_back(line);
    // The sink is copied under the lock but called after it is released, so it may itself use this
    // recorder without deadlocking.
    sink = g_sink;
  }
  if (sink) sink(line);
}

std::vector<std::string> take() {
  std::lock_guard<std::mutex> l(mu);
  std::vector<std::string> v(lines.begin(), lines.end());
  lines.clear();
  return v;
}

void clear() {
  std::lock_guard<std::mutex> l(mu);
  lines.clear();
}

}  // namespace btu_rec
