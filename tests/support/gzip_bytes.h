#pragma once
// gzip streams made in the test, with an optional recorded file name and modification time.
#include <cstdint>
#include <string>

namespace velquor::test {

std::string Gzip(const std::string& data, const std::string& name = "", uint32_t mtime = 0);

}  // namespace velquor::test
