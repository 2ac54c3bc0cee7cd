// Downloaded or unpacked bytes: a type of their own, so that a result holding
// bytes can never be mistaken for its error text.
#pragma once

#include <string>

namespace quorvala::updater {

struct Bytes {
    std::string data;
};

}  // namespace quorvala::updater
