#pragma once
// The kit's HTTP client as the object store's transport: the client's failures become the
// provider's errors. A host that cannot be reached is BeamError::cannotReach, a request that
// heard nothing for the answer time-out BeamError::noAnswer, any other lost answer
// BeamError::connectionFailed with the client's reason, a stop request BeamError::cancelled, and
// a header holding a line break BeamError::invalidProfile; local file failures stay
// std::system_error.

#include "VaelKit/Net/HttpSession.hpp"

#include <memory>
#include <stop_token>

namespace vael {

HttpResponse sendToObjectStore(const HttpSession& session, const HttpRequest& request,
                               const HttpSendOptions& options = {}, std::stop_token stop = {});

// The process-wide client of the object stores: a transfer fails once nothing has moved for the
// answer time-out, or less than the minimum rate over that time, and making a connection may take
// the connect time-out.
std::shared_ptr<HttpSession> objectStoreSession();
// Far below any line that carries a backup: a store slower than this for a whole answer time-out
// has stopped serving the request, however many bytes it still lets through.
inline constexpr std::int64_t objectStoreMinimumBytesPerSecond = 1024;

}  // namespace vael
