/*
 * Compresses the whole string with a single deflate call, so the output buffer must be large
 * enough from the start.
 */
#include "support/gzip_bytes.h"

#include <zlib.h>

#include <vector>

namespace velquor::test {

std::string Gzip(const std::string& data, const std::string& name, uint32_t mtime) {
  z_stream zs{};
  // Adding 16 to the window bits selects a gzip wrapper instead of a zlib one.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  gz_header header{};
  std::vector<char> nameBuf(name.begin(), name.end());
  nameBuf.push_back('\0');
  // Z_NULL leaves the name out; otherwise zlib reads up to the terminator.
  header.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(nameBuf.data());
  header.time = mtime;
  deflateSetHeader(&zs, &header);
  std::string out(deflateBound(&zs, data.size()) + 64 + name.size(), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace velquor::test
