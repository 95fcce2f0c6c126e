#pragma once
namespace velquor {

// libcurl's global set-up is not thread-safe; everything that creates a handle calls this first, and the
// first call happens on the main thread when the Net is built, before any worker starts.
void EnsureCurlGlobalInit();

}  // namespace velquor
