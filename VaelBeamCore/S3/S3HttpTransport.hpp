#pragma once
// The kit's HTTP client as the object store's transport: the client's failures become the
// provider's errors. No answer (no connection, a stall, a lost connection) is
// BeamError::connectionFailed with the client's reason, a stop request BeamError::cancelled, and
// a header holding a line break BeamError::invalidProfile; local file failures stay
// std::system_error.

#include "VaelKit/Net/HttpSession.hpp"

#include <stop_token>

namespace vael {

HttpResponse sendToObjectStore(const HttpSession& session, const HttpRequest& request,
                               const HttpSendOptions& options = {}, std::stop_token stop = {});

}  // namespace vael
