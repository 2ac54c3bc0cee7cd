// What the build compiles into the executable (scripts/embed-assets.mjs
// generates the definitions): the page's files and script digests, the
// manifest text and the page bridge script.
#pragma once

#include "shell/assets.hpp"

namespace quorvala::shell::embedded {

EmbeddedAssets assets();
const char* manifest();
const char* bridge_script();

}  // namespace quorvala::shell::embedded
