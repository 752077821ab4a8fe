#include "core/rpc/request.h"

namespace tuvel_core::rpc {

json::Result<Request> Request::deserialize(json::Object&& request) {
  return kRequestGroup.read(std::move(request));
}

}  // namespace tuvel_core::rpc
