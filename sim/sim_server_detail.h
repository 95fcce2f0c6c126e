// What the HTTP front's source files share: reading queries and writing JSON replies.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

#include "sim_codec.h"

namespace velquor::sim::detail {

// httplib hands a multipart body to our own parser under this header, with the original content type.
constexpr const char* kOriginalType = "X-Velquor-Sim-Content-Type";

inline std::string QueryOf(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// The log shows request values as text: UTF-8 when they are, GB18030 decoded otherwise.
inline std::string Readable(const std::string& bytes) {
  return IsValidUtf8(bytes) ? bytes : Gb18030ToUtf8(bytes);
}

inline nlohmann::json ParamsJson(const Params& params) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : params) out[Readable(k)] = Readable(v);
  return out;
}

inline void WriteJson(httplib::Response& res, const nlohmann::json& body) {
  res.status = body.contains("error") ? 400 : 200;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

}  // namespace velquor::sim::detail
