#include "platform/host/link_codec.h"

namespace host {

LinkCodec::~LinkCodec() = default;

}  // namespace host
