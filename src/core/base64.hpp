// RFC 4648 base64 (standard alphabet, "=" padding, no line breaks): the one
// encoder the back end uses (MCP output, project images, channel batches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::base64 {

std::string encode(const uint8_t* data, size_t len);
inline std::string encode(std::string_view bytes) {
    return encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
inline std::string encode(const std::vector<uint8_t>& bytes) { return encode(bytes.data(), bytes.size()); }

}  // namespace quorvala::base64
