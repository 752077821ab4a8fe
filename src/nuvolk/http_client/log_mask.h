#pragma once

// The log's masking and cuts (base/log_mask.h) under the names the transport and the API client
// use for what they log of requests and replies.

#include "base/log_mask.h"

namespace tuvel_nuvolk::http_client {

using tuvel_base::log::kLoggedBodyLimit;
using tuvel_base::log::kMask;
using tuvel_base::log::logged_body;
using tuvel_base::log::mask_secrets;
using tuvel_base::log::SecretHold;

}  // namespace tuvel_nuvolk::http_client
