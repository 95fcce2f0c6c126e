/*
 * Keeps one process-wide pair of hooks and runs the start or the end one on request; an empty hook
 * makes its call do nothing, and a new registration replaces both.
 */
#include "ui/app/engine_warm_up.h"

#include <utility>

namespace velquor {
namespace {

struct WarmUpHooks {
  std::function<void()> start;
  std::function<void()> end;
};

WarmUpHooks& Hooks() {
  static WarmUpHooks hooks;
  return hooks;
}

}  // namespace

void SetEngineWarmUp(std::function<void()> start, std::function<void()> end) {
  Hooks() = {std::move(start), std::move(end)};
}

void StartEngineWarmUp() {
  if (Hooks().start) Hooks().start();
}

void EndEngineWarmUp() {
  if (Hooks().end) Hooks().end();
}

}  // namespace velquor
