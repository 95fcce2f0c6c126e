#include "net/gzip_inflater.h"

#include <zlib.h>

#include <cstring>

namespace velquor {

struct GzipInflater::State {
  z_stream zs{};
  gz_header header{};
  bool ok = true;
  bool ended = false;
  bool tooLarge = false;
  size_t maxOutput = SIZE_MAX;
  size_t produced = 0;
};

GzipInflater::GzipInflater(size_t maxOutput) : state_(std::make_unique<State>()) {
  state_->maxOutput = maxOutput;
  // 16 + MAX_WBITS: gzip wrapper only, so a raw or zlib stream is rejected rather than guessed at.
  if (inflateInit2(&state_->zs, 16 + MAX_WBITS) != Z_OK) {
    state_->ok = false;
    return;
  }
  inflateGetHeader(&state_->zs, &state_->header);
}

GzipInflater::~GzipInflater() {
  inflateEnd(&state_->zs);
}

bool GzipInflater::Feed(std::string_view in, std::string& out) {
  State& s = *state_;
  if (!s.ok) return false;
  if (in.empty()) return true;
  if (s.ended) {  // bytes after the trailer: not one gzip stream
    s.ok = false;
    return false;
  }
  s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  while (s.zs.avail_in > 0 || !s.ended) {
    s.zs.next_out = reinterpret_cast<Bytef*>(buf);
    s.zs.avail_out = sizeof buf;
    int rc = inflate(&s.zs, Z_NO_FLUSH);
    const size_t got = sizeof buf - s.zs.avail_out;
    if (got > s.maxOutput - s.produced) {
      s.tooLarge = true;
      s.ok = false;
      return false;
    }
    s.produced += got;
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      s.ended = true;
      if (s.zs.avail_in > 0) {
        s.ok = false;
        return false;
      }
      break;
    }
    if (rc == Z_BUF_ERROR && s.zs.avail_in == 0) break;  // needs more input
    if (rc != Z_OK) {
      s.ok = false;
      return false;
    }
    if (s.zs.avail_in == 0 && s.zs.avail_out != 0) break;
  }
  return true;
}

bool GzipInflater::Finished() const {
  return state_->ok && state_->ended;
}

bool GzipInflater::TooLarge() const {
  return state_->tooLarge;
}

uint32_t GzipInflater::ModificationTime() const {
  return state_->header.done == 1 ? static_cast<uint32_t>(state_->header.time) : 0;
}

bool GzipInflater::Inflate(std::string_view in, std::string& out) {
  GzipInflater g;
  // Collected apart, so that a failure leaves the caller's string untouched.
  std::string tmp;
  if (!g.Feed(in, tmp) || !g.Finished()) return false;
  out = std::move(tmp);
  return true;
}

}  // namespace velquor
