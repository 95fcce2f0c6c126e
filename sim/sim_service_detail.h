// What the service's source files share among themselves: the frame codes, the bounds on what is kept, and
// the readers of control request fields. Not for the HTTP layer.
#pragma once

#include <nlohmann/json.hpp>

#include <ctime>
#include <stdexcept>
#include <string>

#include "sim_service.h"

namespace velquor::sim::detail {

// Codes of the frames the service sends.
constexpr int kAck = 100;  // not a packet the console knows: it parses as unknown and is ignored
constexpr int kMustRelogin = 6;
constexpr int kLoginServer = 103;
constexpr int kLogin = 104;
constexpr int kVisitorAdd = 106;
constexpr int kChangePage = 107;
constexpr int kCall = 108;
constexpr int kChat = 109;
constexpr int kLeft = 110;
constexpr int kMsg = 112;
constexpr int kEndChat = 115;
constexpr int kVisitorAll = 119;
constexpr int kFaqXml = 122;
constexpr int kFaqUpOk = 123;
constexpr int kOpLogin = 125;
constexpr int kPreMsg = 126;
constexpr int kGuest = 127;
constexpr int kChatContent = 130;
constexpr int kEndCall = 131;
constexpr int kLeaveMsg = 132;
constexpr int kTransfer = 133;
constexpr int kSearchword = 135;

constexpr size_t kMaxSessionEvents = 5000;
constexpr size_t kMaxInbox = 500;
constexpr size_t kMaxRequestLog = 5000;
constexpr size_t kMaxTranscript = 200;

// A control request the service refuses; its text goes back to the caller as {"error": ...}.
struct ControlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::string T(std::time_t t) {
  return std::to_string(static_cast<long long>(t));
}

// Transcript times are shown as the service's wall clock, UTC+8.
std::string WallClock(std::time_t t);

// Fields of a control request body; a value of the wrong type is a ControlError.
std::string Str(const nlohmann::json& j, const char* key, const std::string& fallback = {});
long long Int(const nlohmann::json& j, const char* key, long long fallback);
bool Bool(const nlohmann::json& j, const char* key, bool fallback);

const char* StateName(VisitorState s);

}  // namespace velquor::sim::detail
